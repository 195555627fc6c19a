// Maximised = viewer only; a close request of a maximised window only restores it.
#include "FormFixture.h"

#include <QCloseEvent>

using WindowModes = FormFixture;

TEST_F(WindowModes, MaximiseHidesSidePanelAndToolbarRestoreShowsThem)
{
    create();
    form->setWindowState(Qt::WindowMaximized);
    QTest::qWait(50);
    EXPECT_FALSE(form->Panel1->isVisible());
    EXPECT_FALSE(form->Panel4->isVisible());
    EXPECT_TRUE(form->Splitter1->isVisible()); // stays as a line at the left edge
    EXPECT_TRUE(form->StatusBar1->isVisible());
    const int width = form->Panel1->width();
    form->Splitter1->applyDrag(60); // no visible panel beside it: nothing changes
    EXPECT_EQ(form->Panel1->width(), width);

    form->setWindowState(Qt::WindowNoState);
    QTest::qWait(50);
    EXPECT_TRUE(form->Panel1->isVisible());
    EXPECT_TRUE(form->Panel4->isVisible());

    // Minimising does not change the mode.
    form->setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    form->setWindowState(Qt::WindowNoState);
    QTest::qWait(50);
    EXPECT_TRUE(form->Panel1->isVisibleTo(form.get()));
}

TEST_F(WindowModes, ClosingMaximisedWindowOnlyRestoresIt)
{
    create();
    form->setWindowState(Qt::WindowMaximized);
    QTest::qWait(50);
    QCloseEvent first;
    QApplication::sendEvent(form.get(), &first);
    EXPECT_FALSE(first.isAccepted());
    QTest::qWait(50);
    EXPECT_FALSE(form->isMaximized());
    EXPECT_TRUE(form->Panel1->isVisible());
    EXPECT_TRUE(form->Panel4->isVisible());

    QCloseEvent second;
    QApplication::sendEvent(form.get(), &second);
    EXPECT_TRUE(second.isAccepted());
}
