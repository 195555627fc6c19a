// Worlds and their inlines over http from a local server.
#include "LocalHttpServer.h"
#include "TCortona.h"

#include <QSignalSpy>
#include <QTest>

class HttpScene : public QObject {
    Q_OBJECT

private slots:
    void loadsWorldAndInlineOverHttp()
    {
        LocalHttpServer server({
            {"/worlds/main.wrl", "#VRML V2.0 utf8\nInline { url \"parts/part.wrl\" }\n"},
            {"/worlds/parts/part.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n"},
        });
        TCortona view;
        view.resize(200, 150);
        view.show();
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(server.url("/worlds/main.wrl"));
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(1).toBool());
        QCOMPARE(server.requests(), 2); // the world, then its inline by a relative URL
    }

    void missingWorldOverHttpFails()
    {
        LocalHttpServer server({});
        TCortona view;
        view.resize(200, 150);
        view.show();
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(server.url("/nowhere.wrl"));
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!spy.at(0).at(1).toBool());
    }
};

QTEST_MAIN(HttpScene)
#include "http_scene_test.moc"
