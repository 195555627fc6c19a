// The hand-off channel between second starts and the running instance, and the lock
// and folder it relies on.
#include "Handoff.h"
#include "InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Takes texts the way a window would. take() may find nothing pending, so deliveries counts
// successful takes and not events.
class Recorder : public QObject {
public:
    QStringList texts;
    int deliveries = 0;
    bool event(QEvent *e) override
    {
        if (HandoffMessage != 0 && int(e->type()) == HandoffMessage) {
            QString text;
            if (static_cast<HandoffEvent *>(e)->take(text)) {
                ++deliveries;
                texts << text;
            }
            return true;
        }
        return QObject::event(e);
    }
};

// Delivers posted events until `done` holds (or a generous limit passes).
template <class F>
void processUntil(F done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Delivers what is still queued, so that an unexpected extra text shows up in the comparison
    // that follows.
    QCoreApplication::processEvents();
}

// Members are destroyed in reverse order: the listener stops its thread before the target it posts
// to goes, and the folder is removed last.
struct Channel : testing::Test {
    QTemporaryDir dir;
    QString path;
    Recorder target;
    std::unique_ptr<HandoffListener> listener;

    void SetUp() override
    {
        // Registered once and shared by the tests in this process; while it is 0 the inbox posts
        // no event.
        if (HandoffMessage == 0)
            HandoffMessage = QEvent::registerEventType();
        path = HandoffSocketPath(dir.path());
        listener = std::make_unique<HandoffListener>(path);
        ASSERT_TRUE(listener->listening()) << listener->error().toStdString();
    }

    // Writes bytes on a fresh connection, then closes it.
    void sendRaw(const QByteArray &bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, QFile::encodeName(path).constData());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
};

// The length is given apart from the payload so that the two can disagree.
QByteArray framed(const QByteArray &payload, quint32 length)
{
    QByteArray header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = char(length >> (24 - 8 * i));
    return header + payload;
}

TEST_F(Channel, TextArrivesUnchanged)
{
    listener->deliverTo(&target);
    // 4096 bytes is the longest text that goes through whole. Each case is taken before the next
    // is sent; otherwise the inbox would keep just the newest.
    const QStringList cases = {QStringLiteral("relative/dir with blanks/svět.wrl"),
                               QStringLiteral("http://example.org/a.wrl?x=1#vp"),
                               QString(4096, QLatin1Char('a')),
                               QString()}; // no argument: the window only comes forward
    for (const QString &text : cases) {
        EXPECT_EQ(SendHandoff(path, text, 3000), HandoffResult::Delivered);
        // Reading the count after the send misses nothing: the event waits in this thread's queue
        // until processUntil() runs it.
        const int before = target.deliveries;
        processUntil([&] { return target.deliveries > before; });
    }
    EXPECT_EQ(target.texts, cases);
}

TEST_F(Channel, TooLongTextArrivesEmpty)
{
    // Like a text the platform refuses: the window still comes forward, nothing opens.
    listener->deliverTo(&target);
    // One byte over the limit: SendHandoff() clears the payload and sends a frame of length 0,
    // which is acknowledged as usual.
    EXPECT_EQ(SendHandoff(path, QString(4097, QLatin1Char('b')), 3000), HandoffResult::Delivered);
    processUntil([&] { return target.deliveries > 0; });
    EXPECT_EQ(target.texts, QStringList{QString()});
}

TEST_F(Channel, MalformedMessagesAreDropped)
{
    listener->deliverTo(&target);
    sendRaw(framed(QByteArray(10, 'x'), 5000));    // announced size over the limit
    // Incomplete with 7 of 14 bytes; the end of the stream is what ends this client.
    sendRaw(framed("abc", 10));                    // truncated, then closed
    sendRaw(framed("\xff\xfe\x80", 3));            // not UTF-8
    // The size is passed because a plain literal would stop at the NUL. The bytes are valid UTF-8
    // and fail on the separate NUL check.
    sendRaw(framed(QByteArray("a\0b", 3), 3));     // embedded NUL
    sendRaw(framed("ab", 1));                      // more than announced
    sendRaw(QByteArray("\x00\x00", 2));            // not even a header
    // The channel still works afterwards, and only that text arrived.
    EXPECT_EQ(SendHandoff(path, QStringLiteral("ok.wrl"), 3000), HandoffResult::Delivered);
    processUntil([&] { return target.deliveries > 0; });
    EXPECT_EQ(target.texts, QStringList{QStringLiteral("ok.wrl")});
    // received counts complete messages, so the six dropped ones leave no trace in it.
    EXPECT_EQ(listener->received(), 1);
}

// Starts that come while the window is still being built, or in a crowd, are all
// answered at once; the window opens only the newest when it gets to them.
TEST_F(Channel, CrowdBeforeTheWindowIsAllAcknowledgedAndOnlyTheNewestOpens)
{
    constexpr int Senders = 200;
    // Starting from TimedOut makes a result that was never stored count as a failure. The vector
    // has its full size beforehand, so each thread writes a slot of its own.
    std::vector<HandoffResult> results(Senders, HandoffResult::TimedOut);
    std::vector<std::thread> threads;
    for (int i = 0; i < Senders; ++i)
        threads.emplace_back([&, i] { results[std::size_t(i)] = SendHandoff(path, QStringLiteral("c%1.wrl").arg(i), 10000); });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), HandoffResult::Delivered), Senders);
    // Sent after the joins, so that it is certain to be the last non-empty text. The empty one
    // that follows raises the count to 202 but does not replace it.
    EXPECT_EQ(SendHandoff(path, QStringLiteral("newest.wrl"), 3000), HandoffResult::Delivered);
    EXPECT_EQ(SendHandoff(path, QString(), 3000), HandoffResult::Delivered); // comes forward only
    EXPECT_EQ(listener->received(), Senders + 2);

    QCoreApplication::processEvents();
    EXPECT_EQ(target.deliveries, 0) << "delivered before the window was there";
    // The 202 arrivals left one pending mark, so attaching the target posts a single event.
    listener->deliverTo(&target);
    processUntil([&] { return target.deliveries > 0; });
    EXPECT_EQ(target.texts, QStringList{QStringLiteral("newest.wrl")});
}

TEST_F(Channel, ClosingLeavesANewerInstancesSocketAlone)
{
    // A newer instance took over the path (it holds the lock now and replaced the file).
    HandoffListener newer(path);
    // The newer listener's constructor has unlinked the first one's file and bound its own, so the
    // path no longer matches the identity the first one remembers.
    ASSERT_TRUE(newer.listening());
    listener->close();
    EXPECT_TRUE(QFileInfo::exists(path));
    Recorder other;
    newer.deliverTo(&other);
    EXPECT_EQ(SendHandoff(path, QStringLiteral("x.wrl"), 3000), HandoffResult::Delivered);
    processUntil([&] { return other.deliveries > 0; });
    EXPECT_EQ(other.texts, QStringList{QStringLiteral("x.wrl")});

    newer.close();
    EXPECT_FALSE(QFileInfo::exists(path)) << "an instance removes its own socket";
    // connect fails at once because the file is gone, so the 1000 ms are not used up.
    EXPECT_EQ(SendHandoff(path, QStringLiteral("y.wrl"), 1000), HandoffResult::NoListener);
}

TEST(Handoff, SocketInAFolderWithALongPath)
{
    QTemporaryDir dir;
    // Two parts of 100 characters stay within the usual 255-byte limit for one name while the
    // whole exceeds sun_path, so both ends go through /proc/self/fd.
    const QString folder = dir.path() + QLatin1Char('/') + QString(100, QLatin1Char('d')) + QLatin1Char('/')
                           + QString(100, QLatin1Char('e'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = HandoffSocketPath(folder);
    ASSERT_GT(QFile::encodeName(path).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
    HandoffListener listener(path);
    ASSERT_TRUE(listener.listening()) << listener.error().toStdString();
    EXPECT_TRUE(QFileInfo(path).exists()) << "the socket lives in the folder itself";
    EXPECT_EQ(SendHandoff(path, QStringLiteral("a.wrl"), 3000), HandoffResult::Delivered);
    // Already 1 here without waiting, because the text is stored before the acknowledgement is
    // sent.
    EXPECT_EQ(listener.received(), 1);
}

TEST(Handoff, NoListener)
{
    QTemporaryDir dir;
    EXPECT_EQ(SendHandoff(HandoffSocketPath(dir.path()), QStringLiteral("x.wrl"), 1000), HandoffResult::NoListener);
}

TEST(InstanceLock, OnlyOneHolderUntilReleased)
{
    QTemporaryDir dir;
    InstanceLock first(dir.path());
    EXPECT_EQ(first.state(), InstanceLock::State::First);
    // flock belongs to the open file, not the process, so a second open within the same process is
    // refused like one from another process.
    InstanceLock second(dir.path());
    EXPECT_EQ(second.state(), InstanceLock::State::AlreadyRunning);
    second.retry();
    EXPECT_EQ(second.state(), InstanceLock::State::AlreadyRunning);
    first.release();
    second.retry();
    EXPECT_EQ(second.state(), InstanceLock::State::First);
}

TEST(InstanceLock, UnusableFolderFails)
{
    EXPECT_EQ(InstanceLock(QString()).state(), InstanceLock::State::Failed);
    // O_CREAT makes the file but not its folder, so open fails.
    InstanceLock missing(QStringLiteral("/nonexistent/vistaro"));
    EXPECT_EQ(missing.state(), InstanceLock::State::Failed);
    EXPECT_TRUE(missing.error().contains(QStringLiteral("/nonexistent/vistaro/Vistaro.lock")));
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfOurOwn)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    auto folderFor = [](const QString &env, QString *problem) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(env));
        return InstanceLock::runtimeFolder(problem);
    };
    QString problem;
    const QString open = dir.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkdir(open));
    // Qt's flags use one hex digit per class of user, so 0x7777 grants everything to everyone,
    // like mode 0777.
    QFile::setPermissions(open, QFileDevice::Permissions(0x7777));
    EXPECT_EQ(folderFor(open, &problem), open);
    EXPECT_EQ(QFileInfo(open).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "made private";
    const QString created = dir.path() + QStringLiteral("/created");
    EXPECT_EQ(folderFor(created, &problem), created);
    EXPECT_TRUE(QFileInfo(created).isDir());

    // Someone else's folder: "/" when we are not root, a handed-away folder when we are.
    QString foreign = QStringLiteral("/");
    if (::geteuid() == 0) {
        foreign = dir.path() + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 12345, 12345), 0);
    }
    EXPECT_TRUE(folderFor(foreign, &problem).isEmpty());
    EXPECT_TRUE(problem.contains(foreign) && problem.contains(QStringLiteral("belongs to user"))) << problem.toStdString();
    const QString file = dir.path() + QStringLiteral("/file");
    QFile(file).open(QIODevice::WriteOnly);
    // mkdir reports EEXIST for a file as well, so the refusal comes from the type check after it.
    EXPECT_TRUE(folderFor(file, &problem).isEmpty());
    EXPECT_TRUE(problem.contains(QStringLiteral("not a folder")));
    // If the variable was unset before, it is now empty, which runtimeFolder() treats the same
    // way.
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
