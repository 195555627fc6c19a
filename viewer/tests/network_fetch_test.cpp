/*
 * Checks that fetches made through a LoadFetcher return the served body or a failure with a
 * reason, against a local HTTP server. The fetcher hands its requests to a shared NetworkThread
 * and blocks the calling thread until the outcome is known. A shared atomic flag, set from another
 * thread, ends a blocked request and refuses later ones. Redirects are followed over http but not
 * to a local file.
 */
#include "LocalHttpServer.h"
#include "NetworkFetcher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using vistaro::viewer::LoadFetcher;
using vistaro::viewer::NetworkThread;

TEST(NetworkFetch, ServesBodiesAndReportsFailures)
{
    const QByteArray world = "#VRML V2.0 utf8\nShape { geometry Box {} }\n";
    LocalHttpServer server({{"/w.wrl", world}});
    auto network = std::make_shared<NetworkThread>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The flag stays false throughout this test, so the failures below come from the requests
    // themselves.
    LoadFetcher fetcher(network, cancel);

    std::string data, error;
    ASSERT_TRUE(fetcher.fetch(server.url("/w.wrl").toStdString(), data, error)) << error;
    EXPECT_EQ(QByteArray::fromStdString(data), world);
    EXPECT_EQ(fetcher.bytes, world.size());
    EXPECT_EQ(fetcher.files, 1);

    EXPECT_FALSE(fetcher.fetch(server.url("/missing.wrl").toStdString(), data, error));
    EXPECT_FALSE(error.empty());
    // Nothing listens on port 1.
    EXPECT_FALSE(fetcher.fetch("http://127.0.0.1:1/w.wrl", data, error));
    EXPECT_FALSE(error.empty());
    // The two failures left the count alone: only fetches that succeed are added.
    EXPECT_EQ(fetcher.files, 1);
}

TEST(NetworkFetch, CancelReleasesABlockedRequest)
{
    LocalHttpServer server({}, {"/slow.wrl"});
    auto network = std::make_shared<NetworkThread>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    network->timeoutMs = 3600 * 1000; // only the cancel can end this request in time
    LoadFetcher fetcher(network, cancel);

    // Waits until the server has seen the request before cancelling, so the flag is raised while
    // fetch() is blocked and not before it begins, which would test only the early refusal.
    std::thread canceller([&] {
        while (server.requests() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *cancel = true;
    });
    std::string data, error;
    EXPECT_FALSE(fetcher.fetch(server.url("/slow.wrl").toStdString(), data, error));
    canceller.join();
    // The exact text tells a cancelled request from one that failed for another reason, such as a
    // timeout.
    EXPECT_EQ(error, "cancelled");
    // A cancelled load refuses further requests at once.
    EXPECT_FALSE(fetcher.fetch(server.url("/slow.wrl").toStdString(), data, error));
}

TEST(NetworkFetch, RedirectsStayOnTheNetwork)
{
    QTemporaryDir dir;
    const QString secretPath = dir.filePath(QStringLiteral("secret.wrl"));
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("#VRML V2.0 utf8\n# the secret\n");
    secret.close();
    const QByteArray world = "#VRML V2.0 utf8\n";
    LocalHttpServer server({{"/w.wrl", world}}, {},
                           {{"/moved.wrl", "/w.wrl"}, {"/local.wrl", QUrl::fromLocalFile(secretPath).toEncoded()}});
    auto network = std::make_shared<NetworkThread>();
    // A null flag is accepted and means the load cannot be cancelled.
    LoadFetcher fetcher(network, nullptr);
    std::string data, error;
    ASSERT_TRUE(fetcher.fetch(server.url("/moved.wrl").toStdString(), data, error)) << error;
    EXPECT_EQ(QByteArray::fromStdString(data), world);
    // Qt follows no redirect to file: (the reply fails with "Unknown protocol").
    data.clear();
    EXPECT_FALSE(fetcher.fetch(server.url("/local.wrl").toStdString(), data, error));
    // The file's text contains this word, so finding it would show that the local file had been
    // read through the redirect.
    EXPECT_EQ(data.find("secret"), std::string::npos);
    EXPECT_FALSE(error.empty());
}
