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
    void release();

    // The user's private runtime folder (created 0700 when missing), empty when unusable.
    static QString runtimeFolder();

private:
    int m_fd = -1;
    State m_state = State::Failed;
};
