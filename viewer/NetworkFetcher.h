#pragma once
// Worlds, inlines and textures over http(s): requests run on a network thread of
// their own (started by the first request), callers (the loader threads) block until
// the reply or a cancel.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vrml/Url.h"

class QThread;
class QNetworkAccessManager;

namespace vistaro::viewer {

class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread &) = delete;
    NetworkThread &operator=(const NetworkThread &) = delete;

    // Blocks until the reply is complete; never call it on the network thread.
    // cancel (may be null) is polled; progress gets the bytes received so far.
    bool get(const QUrl &url, QByteArray &data, QString &error, const std::atomic<bool> *cancel = nullptr,
             const std::function<void(qint64)> &progress = {});

    int timeoutMs = 30000;

private:
    void start();

    std::once_flag m_started;
    std::unique_ptr<QThread> m_thread;
    QObject *m_anchor = nullptr;                // lives on m_thread, owns the manager
    QNetworkAccessManager *m_manager = nullptr;
};

// The reader's fetcher for one load: shares the widget's network thread, stops
// when the load is cancelled and counts what came in for the progress bar.
class LoadFetcher final : public vrml::Fetcher {
public:
    LoadFetcher(std::shared_ptr<NetworkThread> network, std::shared_ptr<const std::atomic<bool>> cancel)
        : m_network(std::move(network)), m_cancel(std::move(cancel))
    {
    }
    bool fetch(const std::string &url, std::string &data, std::string &error) override;

    std::atomic<qint64> bytes{0};    // of finished requests
    std::atomic<qint64> pending{0};  // of the request under way
    std::atomic<int> files{0};       // finished requests

private:
    std::shared_ptr<NetworkThread> m_network;
    std::shared_ptr<const std::atomic<bool>> m_cancel;
};

} // namespace vistaro::viewer
