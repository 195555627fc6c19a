/*
 * Settles which process is the first instance by taking an exclusive, non-blocking flock on a file
 * it keeps open. Construction opens the file and tries once; later tries reuse the same
 * descriptor, and releasing unlocks and closes it. The folder helper stands apart and yields a
 * folder, owned by the user and closed to others, for callers to pass in. The lock file is never
 * deleted, since a lock on a deleted file would not block a process that creates the file anew.
 */
#include "InstanceLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

InstanceLock::InstanceLock(const QString &folder)
{
    if (folder.isEmpty()) {
        m_error = QStringLiteral("no runtime folder");
        return;
    }
    const QString path = folder + QStringLiteral("/Vistaro.lock");
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(path, errnoText());
        return;
    }
    take();
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::take()
{
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::First;
        return;
    }
    if (errno == EWOULDBLOCK) {
        m_state = State::AlreadyRunning; // the file stays open for retry()
        return;
    }
    m_state = State::Failed;
    // Worded before the descriptor is closed, as that may change errno.
    m_error = QStringLiteral("cannot lock the instance lock: %1").arg(errnoText());
    ::close(m_fd);
    m_fd = -1;
}

void InstanceLock::retry()
{
    if (m_state == State::AlreadyRunning)
        take();
}

// The state stays as it was, so state() may still say First after the lock is gone.
void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

QString InstanceLock::runtimeFolder(QString *problem)
{
    const QByteArray fromEnvironment = qgetenv("XDG_RUNTIME_DIR");
    const bool fallback = fromEnvironment.isEmpty();
    const QString folder = fallback ? QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::getuid())
                                    : QFile::decodeName(fromEnvironment);
    const QByteArray native = QFile::encodeName(folder);
    auto fail = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("cannot use the runtime folder %1: %2").arg(folder, why);
        return QString();
    };
    // An existing entry of any kind passes here; the checks below decide.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(errnoText());
    struct stat st {};
    // In the shared temporary folder a planted link could lead anywhere: take no link there.
    if ((fallback ? ::lstat(native.constData(), &st) : ::stat(native.constData(), &st)) != 0)
        return fail(errnoText());
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("not a folder"));
    if (st.st_uid != ::getuid())
        return fail(QStringLiteral("it belongs to user %1, not to user %2; "
                                   "point XDG_RUNTIME_DIR to a folder of your own")
                        .arg(st.st_uid)
                        .arg(::getuid()));
    // The mask leaves the sticky and set-id bits out: 0755 is tightened, 01700 stays.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return fail(errnoText());
    return folder;
}
