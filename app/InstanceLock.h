#pragma once
// One instance per user: an exclusive flock on Vistaro.lock in the user's private
// runtime folder. The kernel drops the lock with the process, so a crashed instance
// never blocks the next start.
#include <QString>

class InstanceLock {
public:
    enum class State { First, AlreadyRunning, Failed };

    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    State state() const { return m_state; }
    // Why the lock failed, for the user.
    const QString &error() const { return m_error; }
    // Tries again after AlreadyRunning: the running instance may have gone meanwhile.
    void retry();
    void release();

    // The user's private runtime folder ($XDG_RUNTIME_DIR, or runtime-<uid> in the
    // temporary folder; created 0700 when missing). Empty when no folder is safe to use,
    // with the reason in *problem.
    static QString runtimeFolder(QString *problem);

private:
    void take();

    int m_fd = -1;
    State m_state = State::Failed;
    QString m_error;
};
