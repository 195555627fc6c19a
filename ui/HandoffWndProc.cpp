#include "HandoffWndProc.h"

#include <QWidget>

int HandoffMessage = 0;

HandoffEvent::HandoffEvent(int type, std::shared_ptr<HandoffMailbox> mailbox)
    : QEvent(QEvent::Type(type)), m_mailbox(std::move(mailbox))
{
}

HandoffEvent::~HandoffEvent()
{
    // Dropped unhandled: the next arrival posts again; the texts stay.
    if (!m_taken && m_mailbox)
        m_mailbox->dropped();
}

bool HandoffEvent::take(QString &text)
{
    m_taken = true;
    return m_mailbox->take(text);
}

HandoffWndProc::HandoffWndProc(QWidget *window, Opener open)
    : QObject(window), m_window(window), m_open(std::move(open))
{
}

void HandoffWndProc::bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

bool HandoffWndProc::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || HandoffMessage == 0 || int(event->type()) != HandoffMessage)
        return false;
    QString text;
    if (!static_cast<HandoffEvent *>(event)->take(text))
        return true; // an earlier event took it already
    bringToFront(m_window);
    if (!text.isEmpty() && m_open)
        m_open(text);
    return true;
}
