#pragma once
// The single-instance hand-off: a second start sends its first argument over a
// per-user local socket; the running instance turns it into a HandoffMessage event
// for the main window, which is handled only while HandoffWndProc is installed.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// Texts longer than this are refused like a text the platform cannot hold.
constexpr int HandoffMaxBytes = 4096;

// Event type registered when the main window is created.
extern int HandoffMessage;

class HandoffEvent : public QEvent {
public:
    HandoffEvent(int type, QString text, QLocalSocket *reply);
    ~HandoffEvent() override;
    const QString text;
    // Acknowledges to the sender; called after the text was opened.
    void acknowledge();

private:
    QPointer<QLocalSocket> m_reply;
};

// Listens on the socket and posts HandoffEvents to a target object.
class HandoffReceiver : public QObject {
    Q_OBJECT
public:
    HandoffReceiver(const QString &socketPath, QObject *target, QObject *parent = nullptr);
    ~HandoffReceiver() override;
    bool listen();
    void close();

private:
    void onConnection();
    void onReadable(QLocalSocket *socket);

    QString m_path;
    QObject *m_target;
    QLocalServer *m_server;
};

// The event filter in front of the main window: handles HandoffMessage and lets all
// other events through.
class HandoffWndProc : public QObject {
public:
    using Opener = std::function<void(const QString &)>;
    HandoffWndProc(QWidget *window, Opener open);
    bool eventFilter(QObject *watched, QEvent *event) override;

    static void bringToFront(QWidget *window);

private:
    QWidget *m_window;
    Opener m_open;
};

// Second start: sends text, waits (bounded) for the acknowledgement. Returns false
// when no instance listens (the text is lost) or the wait timed out.
bool SendHandoff(const QString &socketPath, const QString &text, int timeoutMs = 10000);

// Where the running instance listens.
QString HandoffSocketPath(const QString &runtimeFolder);
