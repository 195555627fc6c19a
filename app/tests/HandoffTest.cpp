// The hand-off channel between a second start and the running instance.
#include "Handoff.h"
#include "InstanceLock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Recorder : public QObject {
public:
    QStringList texts;
    bool event(QEvent *e) override
    {
        if (HandoffMessage != 0 && int(e->type()) == HandoffMessage) {
            auto *h = static_cast<HandoffEvent *>(e);
            texts << h->text;
            h->acknowledge();
            return true;
        }
        return QObject::event(e);
    }
};

struct Channel : testing::Test {
    QTemporaryDir dir;
    QString path;
    Recorder target;
    std::unique_ptr<HandoffReceiver> receiver;

    void SetUp() override
    {
        if (HandoffMessage == 0)
            HandoffMessage = QEvent::registerEventType();
        path = HandoffSocketPath(dir.path());
        receiver = std::make_unique<HandoffReceiver>(path, &target);
        ASSERT_TRUE(receiver->listen());
    }

    // Runs `send` on another thread while this one delivers events.
    template <class F>
    void runSender(F send, int waitMs = 3000)
    {
        std::atomic<bool> done{false};
        std::thread t([&] { send(); done = true; });
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < waitMs && !(done && clock.elapsed() > 200))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        t.join();
        QCoreApplication::processEvents();
    }

    void sendRaw(const QByteArray &bytes, int holdMs = 0)
    {
        runSender([&] {
            QLocalSocket s;
            s.connectToServer(path);
            ASSERT_TRUE(s.waitForConnected(2000));
            s.write(bytes);
            s.waitForBytesWritten(2000);
            if (holdMs)
                s.waitForReadyRead(holdMs);
            s.disconnectFromServer();
        });
    }
};

QByteArray framed(const QByteArray &payload, quint32 length)
{
    char header[4];
    qToBigEndian<quint32>(length, header);
    return QByteArray(header, 4) + payload;
}

TEST_F(Channel, TextArrivesUnchangedAndIsAcknowledgedAfterHandling)
{
    const QStringList cases = {QStringLiteral("relative/dir with blanks/svět.wrl"),
                               QStringLiteral("http://example.org/a.wrl?x=1#vp"),
                               QString(4096, QLatin1Char('a'))};
    for (const QString &text : cases) {
        bool acknowledged = false;
        runSender([&] { acknowledged = SendHandoff(path, text, 3000); });
        EXPECT_TRUE(acknowledged);
    }
    EXPECT_EQ(target.texts, cases);
}

TEST_F(Channel, TooLongTextArrivesEmpty)
{
    // Like a text the platform refuses: the window still comes forward, nothing opens.
    bool acknowledged = false;
    runSender([&] { acknowledged = SendHandoff(path, QString(4097, QLatin1Char('b')), 3000); });
    EXPECT_TRUE(acknowledged);
    ASSERT_EQ(target.texts.size(), 1);
    EXPECT_TRUE(target.texts[0].isEmpty());
}

TEST_F(Channel, MalformedMessagesAreDropped)
{
    sendRaw(framed(QByteArray(10, 'x'), 5000));          // announced size over the limit
    sendRaw(framed("abc", 10));                           // truncated, then closed
    sendRaw(framed("\xff\xfe\x80", 3));                   // not UTF-8
    sendRaw(framed(QByteArray("a\0b", 3), 3));            // embedded NUL
    sendRaw("\x00\x00");                                  // not even a header
    EXPECT_TRUE(target.texts.isEmpty());
    // The channel still works afterwards.
    runSender([&] { SendHandoff(path, QStringLiteral("ok.wrl"), 3000); });
    EXPECT_EQ(target.texts, QStringList{QStringLiteral("ok.wrl")});
}

TEST(Handoff, NoListenerLosesTheText)
{
    QTemporaryDir dir;
    EXPECT_FALSE(SendHandoff(HandoffSocketPath(dir.path()), QStringLiteral("x.wrl"), 1000));
}

TEST(InstanceLock, OnlyOneHolderUntilReleased)
{
    QTemporaryDir dir;
    InstanceLock first(dir.path());
    EXPECT_EQ(first.state(), InstanceLock::State::First);
    {
        InstanceLock second(dir.path());
        EXPECT_EQ(second.state(), InstanceLock::State::AlreadyRunning);
    }
    first.release();
    InstanceLock third(dir.path());
    EXPECT_EQ(third.state(), InstanceLock::State::First);
}

TEST(InstanceLock, UnusableFolderFails)
{
    EXPECT_EQ(InstanceLock(QString()).state(), InstanceLock::State::Failed);
    EXPECT_EQ(InstanceLock(QStringLiteral("/nonexistent/vistaro")).state(), InstanceLock::State::Failed);
}

} // namespace
