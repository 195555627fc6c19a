/*
 * Passes one text per connection over a Unix stream socket, as a length-prefixed frame answered by
 * a single byte. On the listening side a thread accepts and reads clients and puts complete texts
 * into an inbox, shared under a mutex with the thread that attaches a target object. The inbox
 * turns arrivals into a posted event, through which the target takes the newest text. The sending
 * side connects, writes its frame and waits for the answer until a deadline. Construction starts
 * the thread last and closing joins it first, so descriptors never change under it.
 */
#include "Handoff.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char Ack = 'A';
// Counted from accept and not extended by arriving bytes, so a client cannot hold its place longer
// by trickling data.
constexpr auto ReceiveTimeout = std::chrono::seconds(5);

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A socket address for a path of any length: when the path does not fit into sun_path,
// the socket is reached through the folder's descriptor (/proc/self/fd/N/name), which
// names the same file for every process that opens the folder.
struct Address {
    sockaddr_un addr{};
    int dirFd = -1; // the folder, open while the address is in use
    std::string name;

    Address() = default;
    Address(const Address &) = delete;
    Address &operator=(const Address &) = delete;
    ~Address()
    {
        if (dirFd >= 0)
            ::close(dirFd);
    }

    bool set(const QString &path, QString *error)
    {
        addr.sun_family = AF_UNIX;
        const QFileInfo info(path);
        name = QFile::encodeName(info.fileName()).toStdString();
        dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            if (error)
                *error = systemError("cannot open the socket's folder");
            return false;
        }
        const QByteArray full = QFile::encodeName(path);
        // sun_path must also hold the closing NUL, hence the strict comparison: with 108 bytes
        // there, a path of 107 is used as it is and one of 108 goes through the descriptor. With
        // descriptor 7 and the name Vistaro.socket that form takes 30 bytes, however deep the
        // folder.
        std::string text = full.size() < qsizetype(sizeof addr.sun_path)
                               ? full.toStdString()
                               : "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
        if (text.size() >= sizeof addr.sun_path) {
            if (error)
                *error = QStringLiteral("the socket's file name is too long");
            return false;
        }
        std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
        return true;
    }
    const sockaddr *raw() const { return reinterpret_cast<const sockaddr *>(&addr); }
};

// The kernel records these credentials when the peer connects; they are not taken from anything it
// sends. A failed query counts as a foreign user.
bool peerIsThisUser(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Rounds down and stays within 0 to 2^30, so a passed deadline never becomes poll's negative,
// endless timeout and a distant one still fits an int.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// A complete message: 4-byte big-endian length, then that many bytes of UTF-8 without NUL.
enum class Frame { Incomplete, Complete, Bad };

Frame parseFrame(const std::string &buffer, QString &text)
{
    if (buffer.size() < 4)
        return Frame::Incomplete;
    // A plain char may be signed: without the cast a byte 0xFF would widen to 0xFFFFFFFF and spoil
    // the sum. The bytes 00 00 10 00 give 4096.
    const auto byte = [&](int i) { return quint32(static_cast<unsigned char>(buffer[std::size_t(i)])); };
    const quint32 length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length > quint32(HandoffMaxBytes))
        return Frame::Bad;
    if (buffer.size() < 4 + std::size_t(length))
        return Frame::Incomplete;
    if (buffer.size() > 4 + std::size_t(length))
        return Frame::Bad;
    const QByteArray payload = QByteArray::fromRawData(buffer.data() + 4, qsizetype(length));
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input. hasError() is meaningful once the conversion into text has run.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decode(payload);
    if (decode.hasError() || text.contains(QChar(0)))
        return Frame::Bad;
    return Frame::Complete;
}

} // namespace

// Held by shared pointer because a posted event refers to it and may still be queued when the
// listener is gone. With a target attached, three arrivals before it looks lead to one event and
// one text, while received grows by three.
struct HandoffInbox : HandoffMailbox, std::enable_shared_from_this<HandoffInbox> {
    std::mutex mutex;
    QObject *target = nullptr;
    bool posted = false;  // an event is on its way to the target
    bool pending = false; // something arrived since the last delivery
    QString newest;
    int received = 0;

    void arrive(const QString &text)
    {
        std::lock_guard guard(mutex);
        ++received;
        pending = true;
        // An empty text does not cancel an earlier one: after a.wrl and then an empty text, take()
        // still yields a.wrl.
        if (!text.isEmpty())
            newest = text;
        postLocked();
    }

    // The caller holds the mutex, which is not recursive. Setting posted keeps further events from
    // being queued while one is under way; postEvent may be called from any thread and takes
    // ownership of the event.
    void postLocked()
    {
        if (!target || !pending || posted || HandoffMessage == 0)
            return;
        posted = true;
        QCoreApplication::postEvent(target, new HandoffEvent(HandoffMessage, shared_from_this()));
    }

    bool take(QString &text) override
    {
        std::lock_guard guard(mutex);
        // Cleared even when nothing is pending, so that a later arrival can post again. An event
        // finds nothing when deliverTo() posted anew while an older one was still queued and that
        // one took the text.
        posted = false;
        if (!pending)
            return false;
        pending = false;
        text = std::exchange(newest, QString());
        return true;
    }

    // pending stays set, so the text is kept and the next arrival or deliverTo() posts for it
    // again.
    void dropped() override
    {
        std::lock_guard guard(mutex);
        posted = false;
    }
};

HandoffListener::HandoffListener(const QString &socketPath)
    : m_path(socketPath), m_inbox(std::make_shared<HandoffInbox>())
{
    Address address;
    if (!address.set(socketPath, &m_error))
        return;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_error = systemError("socket");
        return;
    }
    // We hold the instance lock, so a socket file left here belongs to a dead instance.
    ::unlinkat(address.dirFd, address.name.c_str(), 0);
    struct stat st {};
    if (::bind(m_fd, address.raw(), sizeof address.addr) != 0 || ::listen(m_fd, SOMAXCONN) != 0
        || ::fstatat(address.dirFd, address.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The message is built first, since close() makes calls that may change errno. It also
        // resets m_fd, which makes listening() false.
        m_error = systemError("cannot listen");
        close();
        return;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_dirFd = std::exchange(address.dirFd, -1);
    // Started last: serve() reads m_fd and m_wake without a lock and relies on them being set.
    m_thread = std::thread([this] { serve(); });
}

HandoffListener::~HandoffListener()
{
    close();
}

void HandoffListener::deliverTo(QObject *target)
{
    std::lock_guard guard(m_inbox->mutex);
    m_inbox->target = target;
    // An event on its way to a previous target does not count for this one, so pending texts are
    // posted again.
    m_inbox->posted = false;
    m_inbox->postLocked();
}

int HandoffListener::received() const
{
    std::lock_guard guard(m_inbox->mutex);
    return m_inbox->received;
}

void HandoffListener::close()
{
    // Not joinable after a failed construction or an earlier close(), which lets this run twice.
    // The join precedes closing the descriptors, as the thread still polls them.
    if (m_thread.joinable()) {
        const char stop = 0;
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_dirFd >= 0) {
        // Only our own socket goes: a file with another identity is a newer instance's.
        const std::string name = QFile::encodeName(QFileInfo(m_path).fileName()).toStdString();
        struct stat st {};
        if (::fstatat(m_dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device
            && st.st_ino == m_inode)
            ::unlinkat(m_dirFd, name.c_str(), 0);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    for (int *fd : {&m_fd, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void HandoffListener::serve()
{
    struct Client {
        int fd;
        std::string buffer;
        Clock::time_point deadline;
    };
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    for (;;) {
        // Rebuilt each round with zeroed revents, so an interrupted poll reads as nothing ready.
        // Client i sits at index i + 2.
        polled.assign({{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}});
        Clock::time_point next = Clock::time_point::max();
        for (const Client &c : clients) {
            polled.push_back({c.fd, POLLIN, 0});
            next = std::min(next, c.deadline);
        }
        // The added millisecond makes up for rounding down: with 0.4 ms left the timeout is 1 and
        // not 0, which would make the loop spin until the deadline.
        const int timeout = next == Clock::time_point::max() ? -1 : millisecondsUntil(next) + 1;
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;
        if (polled[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                if (!peerIsThisUser(fd)) {
                    ::close(fd);
                    continue;
                }
                clients.push_back({fd, {}, Clock::now() + ReceiveTimeout});
            }
        }
        // Serve every readable client; a message comes whole or is dropped.
        const auto now = Clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            bool done = c.deadline <= now;
            // Clients accepted in this round are tried at once: their text is often there.
            const bool readable = i + 2 >= polled.size() || polled[i + 2].revents;
            if (!done && readable) {
                bool closed = false;
                char chunk[4096];
                for (;;) {
                    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                    if (n > 0) {
                        c.buffer.append(chunk, std::size_t(n));
                        // More than 4100 bytes cannot form a valid frame, so reading stops, the
                        // buffer stays bounded and parseFrame() answers Bad.
                        if (c.buffer.size() > std::size_t(HandoffMaxBytes) + 4)
                            break;
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    closed = n == 0 || errno != EAGAIN;
                    break;
                }
                QString text;
                // Parsed even after the peer has closed: a sender may write its whole frame and
                // leave without waiting.
                switch (parseFrame(c.buffer, text)) {
                case Frame::Complete:
                    // Kept before it is acknowledged: an acknowledged text is never lost.
                    m_inbox->arrive(text);
                    (void)!::send(c.fd, &Ack, 1, MSG_NOSIGNAL);
                    done = true;
                    break;
                case Frame::Bad:
                    done = true;
                    break;
                case Frame::Incomplete:
                    done = closed;
                    break;
                }
            }
            if (done)
                ::close(c.fd);
            else
                clients[kept++] = std::move(c);
        }
        clients.resize(kept);
    }
    for (const Client &c : clients)
        ::close(c.fd);
}

HandoffResult SendHandoff(const QString &socketPath, const QString &text, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray payload = text.toUtf8();
    // A text too long to hand over arrives as an empty one: the window still comes forward.
    if (payload.size() > HandoffMaxBytes)
        payload.clear();
    Address address;
    if (!address.set(socketPath, nullptr))
        return HandoffResult::NoListener;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return HandoffResult::NoListener;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // A blocking connect waits for room in a full backlog, up to the send timeout.
    const int ms = std::max(1, timeoutMs);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int rc;
    while ((rc = ::connect(fd, address.raw(), sizeof address.addr)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return errno == EAGAIN ? HandoffResult::TimedOut : HandoffResult::NoListener;

    // Most significant byte first, as parseFrame() reads it: 300 bytes give 00 00 01 2C. An empty
    // text is just four zero bytes.
    QByteArray frame(4, '\0');
    const quint32 length = quint32(payload.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = char(length >> (24 - 8 * i));
    frame += payload;
    for (qsizetype done = 0; done < frame.size();) {
        // The socket may take part of the frame, so the loop sends the rest. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, frame.constData() + done, std::size_t(frame.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN ? HandoffResult::TimedOut : HandoffResult::NoListener;
        done += n;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The remaining time is worked out anew after an interruption. Past the deadline the
        // timeout is 0, which still picks up an answer already there.
        const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return HandoffResult::TimedOut;
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Closed without an answer: the listener went away before it had our text.
        return n == 1 && answer == Ack ? HandoffResult::Delivered : HandoffResult::NoListener;
    }
}

QString HandoffSocketPath(const QString &runtimeFolder)
{
    return runtimeFolder + QStringLiteral("/Vistaro.socket");
}
