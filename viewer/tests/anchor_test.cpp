// Clicking an Anchor: another world by a relative URL, or "#name" for a viewpoint;
// a world from the network cannot open a local one.
#include "LocalHttpServer.h"
#include "TCortona.h"
#include "TempWorlds.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

class AnchorFollow : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static void click(TCortona &view)
    {
        QTest::mouseMove(&view, QPoint(100, 100));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    }

private slots:
    void relativeUrlLoadsTheLinkedWorld()
    {
        worlds.write("next.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n");
        const QString first = worlds.write("first.wrl", "#VRML V2.0 utf8\n"
                                                        "Anchor { url \"next.wrl\" description \"go\"\n"
                                                        "         children Shape { geometry Box { size 4 4 4 } } }\n");
        TCortona view;
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(first);
        QVERIFY(loaded.wait(10000));
        QTest::qWait(100);
        click(view);
        QVERIFY(loaded.wait(10000));
        QVERIFY(loaded.at(1).at(1).toBool());
        QCOMPARE(QFileInfo(view.Scene()).canonicalFilePath(), QFileInfo(worlds.path("next.wrl")).canonicalFilePath());
    }

    void networkWorldCannotOpenALocalWorld()
    {
        const QString local = QUrl::fromLocalFile(worlds.write("local.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n")).toString();
        const QByteArray anchor = "#VRML V2.0 utf8\n"
                                  "Anchor { url [ \"" + local.toUtf8() + "\" \"next.wrl\" ]\n"
                                  "         children Shape { geometry Box { size 4 4 4 } } }\n";
        LocalHttpServer server({{"/w.wrl", anchor}, {"/next.wrl", "#VRML V2.0 utf8\nShape { geometry Cone {} }\n"}});
        TCortona view;
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(server.url("/w.wrl"));
        QVERIFY(loaded.wait(10000));
        QTest::qWait(100);
        click(view);
        // The local URL is passed over for the next one, on the server.
        QVERIFY(loaded.wait(10000));
        QCOMPARE(view.Scene(), server.url("/next.wrl"));
    }

    void fragmentBindsTheNamedViewpoint()
    {
        // The start view sees the Anchor's box; the "far" viewpoint looks into the void.
        const QString world = worlds.write("vp.wrl", "#VRML V2.0 utf8\n"
                                                     "Viewpoint { position 0 0 10 }\n"
                                                     "DEF far Viewpoint { position 0 500 10 }\n"
                                                     "Anchor { url \"#far\" children Shape {\n"
                                                     "  appearance Appearance { material Material { emissiveColor 1 0 0 } }\n"
                                                     "  geometry Box { size 4 4 4 } } }\n");
        TCortona view;
        view.setProperty("viewpoint_transition_mode", 1);
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000));
        QTest::qWait(100);
        const auto centreRed = [&] { return view.grabFramebuffer().pixelColor(100, 100).red() > 200; };
        QVERIFY(centreRed());
        click(view);
        QTRY_VERIFY(!centreRed());
        QCOMPARE(loaded.count(), 1); // same world, no new load
    }
};

QTEST_MAIN(AnchorFollow)
#include "anchor_test.moc"
