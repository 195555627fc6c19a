#pragma once
// The single-instance hand-off: a second start sends its first argument over a
// per-user local socket. The running instance listens from the moment it holds the
// instance lock, acknowledges every text as soon as it has read it, and keeps the newest
// one until the main window takes it through a HandoffMessage event (handled only while
// HandoffWndProc is installed).
#include "HandoffWndProc.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

// Texts longer than this are refused like a text the platform cannot hold.
constexpr int HandoffMaxBytes = 4096;

struct HandoffInbox;

// Listens on the socket with a thread of its own, so that senders are answered while
// the window is still being built or busy opening a scene.
class HandoffListener : public HandoffSource {
public:
    // Binds and listens at once; the kernel holds connections until the thread serves them.
    explicit HandoffListener(const QString &socketPath);
    ~HandoffListener();
    HandoffListener(const HandoffListener &) = delete;
    HandoffListener &operator=(const HandoffListener &) = delete;

    bool listening() const { return m_fd >= 0; }
    const QString &error() const { return m_error; }

    // Posts a HandoffEvent to target for what arrived so far and for each later arrival;
    // nullptr stops it (texts are kept meanwhile).
    void deliverTo(QObject *target) override;
    // Stops listening and removes the socket file, unless another instance owns it now.
    void close();

    // Texts received so far (acknowledged or not), for tests.
    int received() const;

private:
    void serve();

    QString m_path;
    QString m_error;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_dirFd = -1;
    unsigned long long m_device = 0, m_inode = 0;
    std::shared_ptr<HandoffInbox> m_inbox;
    std::thread m_thread;
};

enum class HandoffResult {
    Delivered,  // the running instance has the text
    NoListener, // nobody listens, or the listener went away before taking the text
    TimedOut,   // a listener took the connection but did not answer in time
};

// Second start: sends text and waits (bounded) for the acknowledgement.
HandoffResult SendHandoff(const QString &socketPath, const QString &text, int timeoutMs = 10000);

// Where the running instance listens.
QString HandoffSocketPath(const QString &runtimeFolder);
