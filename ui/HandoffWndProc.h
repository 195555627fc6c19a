#pragma once
// The main window's side of the single-instance hand-off: the event that tells it texts
// were handed over, and the filter in front of it that opens the newest one. Where the
// texts come from (the per-user socket) is the program's business, behind HandoffSource.
#include <QEvent>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

// Event type registered when the main window is created.
extern int HandoffMessage;

// Holds what arrived until the window takes it.
class HandoffMailbox {
public:
    virtual ~HandoffMailbox() = default;
    // False when nothing arrived since the last take; otherwise text is the newest
    // non-empty text, or empty when none had one.
    virtual bool take(QString &text) = 0;
    // The event announcing the arrivals was dropped unhandled: announce again next time.
    virtual void dropped() = 0;
};

// Tells the window that texts were handed over. Many hand-offs before the window gets
// to it make one event: only the newest text is opened.
class HandoffEvent : public QEvent {
public:
    HandoffEvent(int type, std::shared_ptr<HandoffMailbox> mailbox);
    ~HandoffEvent() override;
    // False when an earlier event took everything already.
    bool take(QString &text);

private:
    std::shared_ptr<HandoffMailbox> m_mailbox;
    bool m_taken = false;
};

// What hands texts to the window.
class HandoffSource {
public:
    // Posts a HandoffEvent to target for what arrived so far and for each later arrival;
    // nullptr stops it (texts are kept meanwhile).
    virtual void deliverTo(QObject *target) = 0;

protected:
    ~HandoffSource() = default;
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
