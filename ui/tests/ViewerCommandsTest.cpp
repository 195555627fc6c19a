// The toolbar and keyboard commands driven through the real widgets.
#include "FormFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QToolButton>

struct ViewerCommands : FormFixture {
    ViewerCommands() { needsActiveWindow = true; }
};

TEST_F(ViewerCommands, PauseFollowsTheButton)
{
    create();
    QTest::mouseClick(form->ToolButton1, Qt::LeftButton);
    EXPECT_TRUE(form->ToolButton1->isChecked());
    EXPECT_TRUE(form->Cortona1->Freeze());
    QTest::mouseClick(form->ToolButton1, Qt::LeftButton);
    EXPECT_FALSE(form->ToolButton1->isChecked());
    EXPECT_FALSE(form->Cortona1->Freeze());
}

TEST_F(ViewerCommands, ReloadPopsPauseUpUnfreezesAndOpensTheSceneAgain)
{
    QTemporaryDir dir;
    const QString world = dir.path() + QStringLiteral("/w.wrl");
    QFile f(world);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#VRML V2.0 utf8\n");
    f.close();
    StartupOptions o = options();
    o.hasArgument = true;
    o.firstArgument = QStringLiteral("file://") + world;
    create(o);
    EXPECT_EQ(form->Cortona1->Scene(), world);
    QSignalSpy loaded(form->Cortona1, &TCortona::OnSceneLoaded);

    QTest::mouseClick(form->ToolButton1, Qt::LeftButton);
    ASSERT_TRUE(form->Cortona1->Freeze());
    form->ListBox1->setFocus(); // F5 works wherever the focus is in the window
    QTest::keyClick(form->ListBox1, Qt::Key_F5);
    EXPECT_FALSE(form->ToolButton1->isChecked());
    EXPECT_FALSE(form->Cortona1->Freeze());
    EXPECT_TRUE(loaded.wait(5000));
    EXPECT_EQ(form->Cortona1->Scene(), world);
    EXPECT_FALSE(form->ToolButton5->isChecked()); // the reload button never stays down

    // The empty scene is reloaded as the empty scene.
    form->Cortona1->setScene(QString());
    QTest::mouseClick(form->ToolButton5, Qt::LeftButton);
    EXPECT_TRUE(form->Cortona1->Scene().isEmpty());
}

TEST_F(ViewerCommands, AntialiasingAndWireframeFlipTheirBitsNotTheButtonsState)
{
    create();
    struct Case { int start; int button; int expected; };
    const Case cases[] = {
        {0, 2, 0x8200}, {0x8200, 2, 0}, {0x200, 2, 0x8000},
        {0x8200, 6, 0x8300}, {0x8300, 6, 0x8200}, {0x1420, 2, 0x1420 | 0x8200},
        {-1, 6, -1 - 0x100},
    };
    for (const Case &c : cases) {
        form->Cortona1->setRendererHints(c.start);
        QToolButton *b = c.button == 2 ? form->ToolButton2 : form->ToolButton6;
        const bool wasDown = b->isChecked();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(form->Cortona1->RendererHints(), c.expected) << c.start;
        EXPECT_NE(b->isChecked(), wasDown);
    }
}

TEST_F(ViewerCommands, CtrlRShowsTheHintsInDecimal)
{
    create();
    for (const auto &[hints, text] : {std::pair{0x100, "256"}, std::pair{-5, "-5"}}) {
        form->Cortona1->setRendererHints(hints);
        // A closed box does not always hand activation back on a bare X server.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
        QString caption;
        const QString shown = TextOfModalBox([&] { QTest::keyClick(form->ListBox1, Qt::Key_R, Qt::ControlModifier); }, &caption);
        EXPECT_EQ(shown, QString::fromUtf8(text));
        EXPECT_EQ(caption, QStringLiteral("Vistaro"));
    }
}

TEST_F(ViewerCommands, ReadoutsFollowTheViewersEvents)
{
    create();
    QLocale::setDefault(QLocale::c());
    // Called directly, back to back, so the viewer's own once-a-second reports cannot
    // come in between.
    form->Cortona1SceneLoaded(form->Cortona1, true);
    form->Cortona1FrameRateMeasured(form->Cortona1, 12.5f);
    form->Cortona1FrameRateMeasured(form->Cortona1, 37.5f);
    EXPECT_EQ(form->statusPanel(0)->text(), QStringLiteral("Teď je 37.50 fps"));
    EXPECT_EQ(form->statusPanel(1)->text(), QStringLiteral("Průměr je 25.00 fps"));
    EXPECT_EQ(form->statusPanel(2)->text(), QStringLiteral("Průměr za 10s je 5.00 fps"));

    form->Cortona1->setScene(QStringLiteral("file:///x/file://y.wrl"));
    form->Cortona1SceneLoaded(form->Cortona1, false);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vistaro - /x/y.wrl"));
    // The panels keep their figures until the next report, which starts afresh.
    EXPECT_EQ(form->statusPanel(0)->text(), QStringLiteral("Teď je 37.50 fps"));
    form->Cortona1FrameRateMeasured(form->Cortona1, 30.0f);
    EXPECT_EQ(form->statusPanel(2)->text(), QStringLiteral("Průměr za 10s je 3.00 fps"));
    QTest::qWait(250);
    EXPECT_TRUE(form->statusPanel(3)->text().startsWith(QStringLiteral("Čas je 00:00:00.")))
        << form->statusPanel(3)->text().toStdString();
}
