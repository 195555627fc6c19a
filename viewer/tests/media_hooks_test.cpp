// The viewer's sound controls reach the mix: MuteSound and its context-menu entry,
// SoundVolume (0, the stored value, is full volume), and Pause holding the sounds
// where they are and resuming them there.
#include "MediaPlayback.h"
#include "TCortona.h"
#include "TempWorlds.h"
#include "WavFile.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using vistaro::viewer::AudioMixer;
using vistaro::viewer::MediaPlayback;

class MediaHooksTest : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    // Peak of the next 2048 mixed frames (pulled here: there is no device in tests, and
    // a device's own pulls only make the peak no smaller).
    static double loudness(MediaPlayback &media)
    {
        std::vector<qint16> out(2 * 2048);
        const_cast<AudioMixer &>(media.mixer()).mix(out.data(), 2048);
        double peak = 0;
        for (qint16 s : out) peak = std::max(peak, std::abs(double(s)) / 32767);
        return peak;
    }
    static bool playing(TCortona &view, MediaPlayback &media)
    {
        for (int waited = 0; waited < 10000; waited += 50) {
            view.update();
            if (media.mixer().voiceCount() == 1) return true;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void soundControlsReachTheMix()
    {
        // Loudness rises 0.01 a second: it shows how far into the clip the mix is.
        worlds.write("beep.wav", sineWav(30, 22050, 440, 0.4, 0.7));
        const QString world = worlds.write("sound.wrl", "#VRML V2.0 utf8\nViewpoint { position 0 0 0 }\n"
                                                        "Sound { source DEF A AudioClip { url \"beep.wav\" } }\n"
                                                        // started at load: near the clip's start throughout
                                                        "DEF T TimeSensor { loop TRUE cycleInterval 1000 }\n"
                                                        "ROUTE T.cycleTime TO A.set_startTime\n");
        TCortona view;
        view.resize(120, 120);
        view.show();
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000));
        auto *media = view.findChild<MediaPlayback *>();
        QVERIFY(media);
        QVERIFY(playing(view, *media));
        const double full = loudness(*media);
        QVERIFY2(full > 0.25, qPrintable(QString::number(full))); // centred: -3 dB per ear

        view.setSoundVolume(0.25f);
        QCOMPARE_LT(std::abs(loudness(*media) / full - 0.25), 0.02);
        view.setSoundVolume(0); // not set: full volume
        QCOMPARE_LT(std::abs(loudness(*media) / full - 1), 0.02);

        view.setMuteSound(1);
        QVERIFY(media->muted());
        QCOMPARE(loudness(*media), 0.0);
        view.setMuteSound(0);
        QVERIFY(loudness(*media) > 0.25);

        // The context menu's entry: ticked while muted, and it mutes.
        bool sawEntry = false;
        QTimer::singleShot(300, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction *a : menu->actions())
                if (a->text() == QStringLiteral("Mute sound")) {
                    sawEntry = a->isCheckable() && !a->isChecked();
                    a->trigger();
                }
            menu->close();
        });
        QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(60, 60));
        QVERIFY(sawEntry);
        QCOMPARE(view.MuteSound(), 1);
        QCOMPARE(loudness(*media), 0.0);
        view.setMuteSound(0);

        // Paused: silent and held; resumed where it was, not where the wall clock is.
        view.update();
        QTest::qWait(100);
        const double before = loudness(*media);
        view.setFreeze(true);
        QCOMPARE(loudness(*media), 0.0);
        QTest::qWait(3000); // 0.03 louder, had the clip gone on
        view.setFreeze(false);
        view.update();
        QTest::qWait(50);
        const double after = loudness(*media);
        QVERIFY2(after > before - 0.005 && after < before + 0.015,
                 qPrintable(QString("%1 then %2").arg(before).arg(after)));
    }
};

QTEST_MAIN(MediaHooksTest)
#include "media_hooks_test.moc"
