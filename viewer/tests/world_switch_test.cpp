// Loading a big world over a running one: the old world keeps running on screen until the
// new one is ready, then the new one replaces it from one frame to the next, and
// OnSceneLoaded comes with that switch.
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

#include <set>

namespace {

// Red sky; a box in the middle whose colour cycles while the world runs.
const QByteArray kOldWorld = R"(#VRML V2.0 utf8
Background { skyColor [1 0 0] }
Shape { appearance Appearance { material DEF M Material { diffuseColor 0 0 0 emissiveColor 0 1 0 } }
        geometry Box { size 3 3 3 } }
DEF C TimeSensor { cycleInterval 0.4 loop TRUE }
DEF I ColorInterpolator { key [0 0.5 1] keyValue [0 1 0, 1 1 0, 0 1 0] }
ROUTE C.fraction_changed TO I.set_fraction
ROUTE I.value_changed TO M.set_emissiveColor
)";

// Blue sky over a grid of n x n quads: big enough to take several upload slices. A colour
// per point gives the vertices a stream of their own, so that they go up by copies even
// where the renderer could draw straight from the batch's arrays (software GL).
QByteArray bigWorld(int n)
{
    QByteArray text = "#VRML V2.0 utf8\nBackground { skyColor [0 0 1] }\n"
                      "Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } }\n"
                      " geometry IndexedFaceSet { solid FALSE coord Coordinate { point [\n";
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            text += QByteArray::number(double(i) / n - 0.5) + ' ' + QByteArray::number(double(j) / n - 0.5) + " 0,\n";
    text += "] }\n color Color { color [\n";
    for (int p = 0; p < (n + 1) * (n + 1); ++p) text += "1 1 1,\n";
    text += "] } coordIndex [\n";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            text += QByteArray::number(a) + ' ' + QByteArray::number(a + 1) + ' ' + QByteArray::number(a + n + 2) + ' ' +
                    QByteArray::number(a + n + 1) + " -1,\n";
        }
    text += "] } }\n";
    return text;
}

struct Pixel {
    int r, g, b;
    bool operator<(const Pixel &o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// The frame the widget last drew, at (x, y) from the bottom left.
Pixel drawnAt(TCortona &view, int x, int y)
{
    const QImage frame = view.shownFrame();
    const QColor c = frame.pixelColor(x, frame.height() - 1 - y);
    return {c.red(), c.green(), c.blue()};
}

bool near(Pixel p, int r, int g, int b) { return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40; }

} // namespace

class WorldSwitch : public QObject {
    Q_OBJECT

    TempWorlds worlds;

private slots:
    void oldWorldRunsUntilTheNewOneSwitchesInOneFrame()
    {
        TCortona view;
        view.resize(160, 120);
        view.show();
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(worlds.write("old.wrl", kOldWorld));
        QVERIFY(loaded.wait(10000));
        QTest::qWait(200);

        // What each frame showed, in order, and where OnSceneLoaded came: o old, n new, ? other, L loaded.
        QString events;
        std::set<Pixel> oldMiddles;
        QString sceneAtLoaded;
        connect(&view, &TCortona::frameShown, this, [&] {
            const Pixel corner = drawnAt(view, 2, 2);
            if (near(corner, 255, 0, 0)) {
                events += 'o';
                oldMiddles.insert(drawnAt(view, view.width() / 2, view.height() / 2));
            } else {
                events += near(corner, 0, 0, 255) ? 'n' : '?';
            }
        });
        connect(&view, &TCortona::OnSceneLoaded, this, [&](QObject *, bool ok) {
            events += ok ? 'L' : 'F';
            sceneAtLoaded = view.Scene();
        });
        const QString big = worlds.write("big.wrl", bigWorld(700));
        view.setScene(big);
        // The new world is still: it is drawn when it comes and when asked again.
        QTRY_VERIFY_WITH_TIMEOUT(events.count('n') >= 1, 30000);
        for (int i = 0; i < 2; ++i) {
            view.update();
            QTest::qWait(150);
        }
        QVERIFY2(events.count('n') >= 2, qPrintable(events));

        const qsizetype switchAt = events.indexOf('L');
        QVERIFY2(switchAt > 0, qPrintable(events));
        QCOMPARE(events.count('L'), 1);
        // Until the switch only the old world, and it kept running: its box changed colour.
        QVERIFY2(events.left(switchAt).count('o') == switchAt && switchAt >= 2, qPrintable(events));
        QVERIFY2(oldMiddles.size() >= 2, qPrintable(events));
        // From the frame after it only the new one: no blank or half-uploaded frame between.
        const QString after = events.mid(switchAt + 1);
        QVERIFY2(after.count('n') == after.size(), qPrintable(events));
        QCOMPARE(sceneAtLoaded, big);
    }
};

QTEST_MAIN(WorldSwitch)
#include "world_switch_test.moc"
