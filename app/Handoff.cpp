#include "Handoff.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

int HandoffMessage = 0;

namespace {

constexpr char Ack = 'A';
constexpr int ReceiveTimeoutMs = 5000;

bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

HandoffEvent::HandoffEvent(int type, QString t, QLocalSocket *reply)
    : QEvent(QEvent::Type(type)), text(std::move(t)), m_reply(reply)
{
}

HandoffEvent::~HandoffEvent()
{
    // An event dropped unhandled still releases the sender.
    if (m_reply)
        m_reply->disconnectFromServer();
}

void HandoffEvent::acknowledge()
{
    if (!m_reply)
        return;
    m_reply->write(&Ack, 1);
    m_reply->flush();
    m_reply->disconnectFromServer();
    m_reply = nullptr;
}

HandoffReceiver::HandoffReceiver(const QString &socketPath, QObject *target, QObject *parent)
    : QObject(parent), m_path(socketPath), m_target(target), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &HandoffReceiver::onConnection);
}

HandoffReceiver::~HandoffReceiver() = default;

bool HandoffReceiver::listen()
{
    // We hold the instance lock, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

void HandoffReceiver::close()
{
    m_server->close();
}

void HandoffReceiver::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QTimer::singleShot(ReceiveTimeoutMs, socket, [socket] {
            if (socket->property("vistaroDone").toBool())
                return;
            socket->abort(); // truncated or stalled message: drop it
        });
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void HandoffReceiver::onReadable(QLocalSocket *socket)
{
    if (socket->property("vistaroDone").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    char header[4];
    socket->peek(header, 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > quint32(HandoffMaxBytes)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + length))
        return;
    socket->read(header, 4);
    const QByteArray payload = socket->read(length);
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(payload);
    if (decode.hasError() || text.contains(QChar(0))) {
        socket->abort();
        return;
    }
    socket->setProperty("vistaroDone", true);
    QCoreApplication::postEvent(m_target, new HandoffEvent(HandoffMessage, text, socket));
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
    auto *handoff = static_cast<HandoffEvent *>(event);
    bringToFront(m_window);
    if (!handoff->text.isEmpty() && m_open)
        m_open(handoff->text);
    handoff->acknowledge();
    return true;
}

bool SendHandoff(const QString &socketPath, const QString &text, int timeoutMs)
{
    QByteArray payload = text.toUtf8();
    // A text too long to hand over arrives as an empty one: the window still comes forward.
    if (payload.size() > HandoffMaxBytes)
        payload.clear();
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    char header[4];
    qToBigEndian<quint32>(quint32(payload.size()), header);
    socket.write(header, 4);
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs) && socket.bytesToWrite() > 0)
        return false;
    // Any answer or a close means the running instance is done with our text.
    while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(timeoutMs))
            break;
    }
    return socket.bytesAvailable() > 0;
}

QString HandoffSocketPath(const QString &runtimeFolder)
{
    return runtimeFolder + QStringLiteral("/Vistaro.socket");
}
