// The progress bar over the view waits a moment into a load, so that a quick one never
// flashes it, and shows while a longer one lasts.
#include "LocalHttpServer.h"
#include "TCortona.h"

#include <QTest>

class LoadProgressBar : public QObject {
    Q_OBJECT

private slots:
    void showsOnlyOnceTheLoadTakesAWhile()
    {
        LocalHttpServer server({}, {"/stalled.wrl"}); // a load that lasts until it is cancelled
        TCortona view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QPoint inBar(view.width() / 2, view.height() - 25);
        const QRgb without = view.grabFramebuffer().pixel(inBar);

        view.setScene(server.url("/stalled.wrl"));
        QCOMPARE(view.grabFramebuffer().pixel(inBar), without);
        QTest::qWait(400);
        QVERIFY(view.grabFramebuffer().pixel(inBar) != without);

        view.setProperty("ShowProgress", false);
        QCOMPARE(view.grabFramebuffer().pixel(inBar), without);
    }
};

QTEST_MAIN(LoadProgressBar)
#include "load_progress_test.moc"
