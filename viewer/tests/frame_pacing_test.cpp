// Continuous redrawing, its once-a-second rate report, and Freeze stopping it.
#include "TCortona.h"

#include <QSignalSpy>
#include <QTest>

class FramePacing : public QObject {
    Q_OBJECT

private slots:
    void reportsAboutOnceASecondWhileRunning()
    {
        TCortona view;
        view.resize(160, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy rates(&view, &TCortona::OnFrameRateMeasured);
        QTest::qWait(3500);
        QVERIFY2(rates.count() >= 2 && rates.count() <= 5, qPrintable(QString::number(rates.count())));
        for (const QList<QVariant> &r : rates) {
            QCOMPARE(r.at(0).value<QObject *>(), &view);
            QVERIFY(r.at(1).toFloat() > 0.0f);
        }
    }

    void freezeStopsRedrawingAndResumes()
    {
        TCortona view;
        view.resize(160, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy frames(&view, &QOpenGLWidget::frameSwapped);
        QTest::qWait(500);
        QVERIFY(frames.count() > 3);

        view.setFreeze(true);
        QVERIFY(view.Freeze());
        // A frame already requested may still land; under a loaded software
        // renderer it can take a good part of a second.
        QTest::qWait(1000);
        frames.clear();
        QTest::qWait(700);
        QCOMPARE(frames.count(), 0);

        // Still redraws on demand (resize) while frozen, once.
        view.resize(180, 130);
        QTest::qWait(300);
        QVERIFY(frames.count() >= 1 && frames.count() <= 3);

        view.setFreeze(false);
        frames.clear();
        QTest::qWait(500);
        QVERIFY(frames.count() > 3);
    }
};

QTEST_MAIN(FramePacing)
#include "frame_pacing_test.moc"
