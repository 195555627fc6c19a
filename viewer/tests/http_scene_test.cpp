// Worlds and their inlines over http from a local server.
#include "LocalHttpServer.h"
#include "TCortona.h"

#include <QSignalSpy>
#include <QTest>

class HttpScene : public QObject {
    Q_OBJECT

    // The success flags of the OnSceneLoaded reports for one Scene write.
    static QList<bool> outcomes(const QString &url)
    {
        TCortona view;
        view.resize(200, 150);
        view.show();
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(url);
        spy.wait(10000);
        QList<bool> out;
        for (const QList<QVariant> &r : spy)
            out << r.at(1).toBool();
        return out;
    }

private slots:
    void loadsWorldAndInlineOverHttp()
    {
        LocalHttpServer server({
            {"/worlds/main.wrl", "#VRML V2.0 utf8\nInline { url \"parts/part.wrl\" }\n"},
            {"/worlds/parts/part.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n"},
        });
        QCOMPARE(outcomes(server.url("/worlds/main.wrl")), QList<bool>{true});
        QCOMPARE(server.requests(), 2); // the world, then its inline by a relative URL
    }

    void missingWorldOverHttpFails()
    {
        LocalHttpServer server({});
        QCOMPARE(outcomes(server.url("/nowhere.wrl")), QList<bool>{false});
    }
};

QTEST_MAIN(HttpScene)
#include "http_scene_test.moc"
