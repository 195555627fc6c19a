#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 running on its own thread, so callers that
// block on a request (the loader) can be served from the same test.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

class LocalHttpServer {
public:
    // Paths not in the map answer 404; paths in `stalled` are accepted and never answered;
    // paths in `redirects` answer 302 to the location given.
    explicit LocalHttpServer(QMap<QByteArray, QByteArray> files, QList<QByteArray> stalled = {},
                             QMap<QByteArray, QByteArray> redirects = {})
        : m_files(std::move(files)), m_stalled(std::move(stalled)), m_redirects(std::move(redirects))
    {
        m_thread.start();
        m_server = new QTcpServer;
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_server, [this] {
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { serve(); });
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        }, Qt::BlockingQueuedConnection);
    }
    ~LocalHttpServer()
    {
        QTcpServer *server = m_server;
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    int requests() const { return m_requests; }

private:
    void serve()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray head = socket->peek(8192);
                if (!head.contains("\r\n\r\n"))
                    return;
                socket->readAll();
                ++m_requests;
                const QByteArray path = head.split(' ').value(1);
                if (m_stalled.contains(path))
                    return;
                if (const auto to = m_redirects.constFind(path); to != m_redirects.constEnd()) {
                    socket->write("HTTP/1.0 302 Found\r\nLocation: " + *to +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                const auto it = m_files.constFind(path);
                const QByteArray body = it != m_files.constEnd() ? *it : QByteArray("not found");
                socket->write(it != m_files.constEnd() ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n");
                socket->write("Content-Type: model/vrml\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QMap<QByteArray, QByteArray> m_files;
    QList<QByteArray> m_stalled;
    QMap<QByteArray, QByteArray> m_redirects;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_requests{0};
};
