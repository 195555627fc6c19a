#include "NetworkFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace vistaro::viewer {

namespace {

struct Request {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    QByteArray data;
    QString error;
    QPointer<QNetworkReply> reply;
    std::atomic<qint64> received{0};
};

} // namespace

NetworkThread::NetworkThread() = default;

NetworkThread::~NetworkThread()
{
    if (!m_thread)
        return;
    QObject *anchor = m_anchor;
    QMetaObject::invokeMethod(anchor, [anchor] { delete anchor; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void NetworkThread::start()
{
    // Most worlds never fetch: the thread and its manager wait for the first request,
    // which keeps them off the program's start.
    std::call_once(m_started, [this] {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("vistaro-network"));
        m_thread->start();
        // The manager must be created on the thread whose event loop drives it.
        m_anchor = new QObject;
        m_anchor->moveToThread(m_thread.get());
        QMetaObject::invokeMethod(m_anchor, [this] {
            m_manager = new QNetworkAccessManager(m_anchor);
        }, Qt::BlockingQueuedConnection);
    });
}

bool NetworkThread::get(const QUrl &url, QByteArray &data, QString &error, const std::atomic<bool> *cancel,
                        const std::function<void(qint64)> &progress)
{
    start();
    auto request = std::make_shared<Request>();
    const int timeout = timeoutMs;
    QMetaObject::invokeMethod(m_manager, [this, request, url, timeout] {
        QNetworkRequest req(url);
        req.setTransferTimeout(timeout);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_manager->get(req);
        request->reply = reply;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [request](qint64 received, qint64) { request->received = received; });
        QObject::connect(reply, &QNetworkReply::finished, reply, [request, reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            std::lock_guard lock(request->mutex);
            if (reply->error() == QNetworkReply::NoError && (status == 0 || status < 400)) {
                request->ok = true;
                request->data = reply->readAll();
            } else {
                request->error = reply->error() != QNetworkReply::NoError
                                     ? reply->errorString()
                                     : QStringLiteral("HTTP status %1").arg(status);
            }
            request->finished = true;
            request->done.notify_all();
            reply->deleteLater();
        });
    }, Qt::QueuedConnection);

    std::unique_lock lock(request->mutex);
    while (!request->finished) {
        request->done.wait_for(lock, std::chrono::milliseconds(20));
        if (progress)
            progress(request->received);
        if (cancel && cancel->load() && !request->finished) {
            QMetaObject::invokeMethod(m_manager, [request] {
                if (request->reply)
                    request->reply->abort();
            }, Qt::QueuedConnection);
            error = QStringLiteral("cancelled");
            return false;
        }
    }
    if (!request->ok) {
        error = request->error;
        return false;
    }
    data = std::move(request->data);
    return true;
}

bool LoadFetcher::fetch(const std::string &url, std::string &data, std::string &error)
{
    if (m_cancel && m_cancel->load()) {
        error = "cancelled";
        return false;
    }
    QByteArray bytesRead;
    QString why;
    const bool ok = m_network->get(QUrl(QString::fromStdString(url)), bytesRead, why, m_cancel.get(),
                                  [this](qint64 received) { pending = received; });
    pending = 0;
    if (!ok) {
        error = why.toStdString();
        return false;
    }
    bytes += bytesRead.size();
    ++files;
    data.assign(bytesRead.constData(), std::size_t(bytesRead.size()));
    return true;
}

} // namespace vistaro::viewer
