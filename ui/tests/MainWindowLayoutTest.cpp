// The window as laid out: components, sizes, splitter rules, toolbar and status bar.
#include "FormFixture.h"

#include <QToolButton>

using Layout = FormFixture;

TEST_F(Layout, ComponentsAndInitialSettings)
{
    create();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vistaro"));
    EXPECT_EQ(form->Panel1->width(), 180); // settings default, not the designed 185
    EXPECT_EQ(form->Panel2->height(), 248);
    EXPECT_EQ(form->Panel4->height(), 32);
    EXPECT_EQ(form->Splitter1->width(), 2);
    EXPECT_EQ(form->Splitter2->height(), 2);
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Cortona1->NavigationMode(), 3);
    EXPECT_EQ(form->Cortona1->RendererHints(), 0x1420);
    EXPECT_EQ(form->Cortona1->backColor(), QColor(192, 220, 192));
    EXPECT_EQ(form->Cortona1->property("NavigationType").toString(), QStringLiteral("EXAMINE"));
    EXPECT_EQ(form->Cortona1->cpuLoading(), 90);

    struct Button { QToolButton *b; const char *hint; bool checkable; };
    const Button buttons[] = {{form->ToolButton1, "Pauza", true},
                              {form->ToolButton5, "Znovu načíst scénu", false},
                              {form->ToolButton2, "Antialiasing", true},
                              {form->ToolButton6, "Drátový model", true}};
    int lastX = -1;
    for (const Button &b : buttons) {
        EXPECT_EQ(b.b->toolTip(), QString::fromUtf8(b.hint));
        EXPECT_EQ(b.b->isCheckable(), b.checkable);
        EXPECT_FALSE(b.b->isChecked());
        EXPECT_EQ(b.b->size(), QSize(23, 22));
        EXPECT_GT(b.b->x(), lastX); // left to right
        lastX = b.b->x();
    }
    EXPECT_EQ(form->ToolButton5->defaultAction(), form->Action1);
    EXPECT_EQ(form->Action1->text(), QStringLiteral("Reload"));
    EXPECT_EQ(form->Action1->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(form->Action2->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(form->ToolButton3->width(), 8);
    EXPECT_EQ(form->ToolButton4->width(), 8);
    EXPECT_TRUE(form->ToolButton3->toolTip().isEmpty());

    // The designed 100 : 110 : 150, grown together so that our font's texts fit.
    const int w0 = form->statusPanel(0)->width(), w1 = form->statusPanel(1)->width(),
              w2 = form->statusPanel(2)->width();
    EXPECT_GE(w0, 100);
    EXPECT_NEAR(w1, w0 * 110.0 / 100.0, 1.5);
    EXPECT_NEAR(w2, w0 * 150.0 / 100.0, 1.5);
    const int lastWidth = form->statusPanel(3)->width();
    form->resize(form->width() + 200, form->height());
    QTest::qWait(50);
    EXPECT_EQ(form->statusPanel(2)->width(), w2);
    EXPECT_GT(form->statusPanel(3)->width(), lastWidth); // only the last panel grows
}

TEST_F(Layout, FrameRateTextsShowWhole)
{
    create();
    for (const float fps : {59.94f, 88.88f, 8.5f}) {
        form->Cortona1FrameRateMeasured(nullptr, fps);
        for (int i = 0; i < 3; ++i) {
            QLabel *panel = form->statusPanel(i);
            const QFontMetrics fm = panel->fontMetrics();
            const int indent = fm.horizontalAdvance(QLatin1Char('x')) / 2;
            EXPECT_LE(fm.horizontalAdvance(panel->text()) + 2 * indent, panel->contentsRect().width())
                << panel->text().toStdString();
        }
    }
}

TEST_F(Layout, SidePanelSplitterNeverLeavesLessThan30)
{
    create();
    form->Splitter1->applyDrag(-1000);
    EXPECT_EQ(form->Panel1->width(), 30);
    form->Splitter1->applyDrag(+50);
    EXPECT_EQ(form->Panel1->width(), 80);
    // Never leaves less than 30 to the right of the bar either.
    form->Splitter1->applyDrag(+100000);
    QTest::qWait(20);
    EXPECT_GE(form->Panel3->width(), 30);
}

TEST_F(Layout, FolderAreaSplitterSnapsClosedAndReopens)
{
    create();
    form->Splitter2->applyDrag(30 - 248); // released at exactly 30
    EXPECT_EQ(form->Panel2->height(), 0);
    QTest::qWait(20);
    EXPECT_GT(form->ListBox1->height(), 400); // the scene list fills the side panel
    form->Splitter2->applyDrag(120);
    EXPECT_EQ(form->Panel2->height(), 120);
    form->Splitter2->applyDrag(31 - 120);
    EXPECT_EQ(form->Panel2->height(), 31);
}

TEST_F(Layout, FolderListAndDriveSelectorFollowTheSidePanelWidth)
{
    create();
    QTest::qWait(20);
    const int right = form->Panel2->width() - (form->DriveComboBox1->x() + form->DriveComboBox1->width());
    EXPECT_EQ(right, 6);
    EXPECT_EQ(form->DriveComboBox1->x(), 8);
    form->Splitter1->applyDrag(100);
    QTest::qWait(50);
    EXPECT_EQ(form->Panel2->width() - (form->DriveComboBox1->x() + form->DriveComboBox1->width()), right);
    const QPoint listRight = form->DirectoryListBox1->mapTo(form->Panel2, QPoint(form->DirectoryListBox1->width(), 0));
    EXPECT_EQ(form->Panel2->width() - listRight.x(), right);
}
