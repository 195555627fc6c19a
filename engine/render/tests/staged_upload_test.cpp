// A scene uploaded in steps while the current one keeps drawing: each step sends a
// piece, the screen shows the old scene until the switch and the new one from then on.
#include "SceneFixture.h"

#include "render/detail/Batcher.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);

// One white quad over the middle.
std::shared_ptr<PreparedScene> smallScene()
{
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(quadMesh(-1, -1, 1, 1), 0));
    return scene;
}

// A red quad drawn by one mesh of `copies` stacked copies: megabytes of vertices in one batch.
std::shared_ptr<PreparedScene> bigScene(int copies)
{
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(lit(diffuse(1, 0, 0)));
    scene->items.push_back(item(stackedQuads(copies, -1, -1, 1, 1), 1));
    buildBatches(*scene); // as the loader does, off the GL thread
    return scene;
}

} // namespace

TEST(StagedUpload, OldSceneDrawsUntilTheSwitchThenTheNewOne)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    const auto first = smallScene();
    r->setScene(first);
    const auto next = bigScene(200'000); // 800 000 vertices, 22 MB
    r->makeCurrent();
    r->renderer().stageScene(next);
    r->doneCurrent();
    EXPECT_TRUE(r->renderer().hasStaged());

    int steps = 0;
    double fraction = 0;
    for (bool done = false; !done && steps < 1000; ++steps) {
        r->makeCurrent();
        done = r->renderer().uploadStaged(std::chrono::nanoseconds(0)); // one piece
        r->doneCurrent();
        EXPECT_GE(r->renderer().stagedFraction(), fraction);
        fraction = r->renderer().stagedFraction();
        EXPECT_EQ(pixel(r->render(Camera{}), 16, 16), kWhite) << "step " << steps;
    }
    EXPECT_GT(steps, 3) << "a mesh this big goes up in several pieces";
    EXPECT_DOUBLE_EQ(fraction, 1.0);
    EXPECT_EQ(r->renderer().scene(), first.get());

    r->makeCurrent();
    r->renderer().switchToStaged();
    r->doneCurrent();
    EXPECT_FALSE(r->renderer().hasStaged());
    EXPECT_EQ(r->renderer().scene(), next.get());
    EXPECT_EQ(pixel(r->render(Camera{}), 16, 16), kRed);
}

TEST(StagedUpload, SwitchFinishesWhatIsLeftAndDiscardKeepsTheShownScene)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    const auto first = smallScene();
    r->setScene(first);

    // Dropped half way: the shown scene stays, the next stage starts afresh.
    r->makeCurrent();
    r->renderer().stageScene(bigScene(200'000));
    r->renderer().uploadStaged(std::chrono::nanoseconds(0));
    r->renderer().discardStaged();
    r->doneCurrent();
    EXPECT_FALSE(r->renderer().hasStaged());
    EXPECT_EQ(r->renderer().scene(), first.get());
    EXPECT_EQ(pixel(r->render(Camera{}), 16, 16), kWhite);

    // Switched before the upload ends: it finishes first.
    const auto next = bigScene(200'000);
    r->makeCurrent();
    r->renderer().stageScene(next);
    r->renderer().uploadStaged(std::chrono::nanoseconds(0));
    r->renderer().switchToStaged();
    r->doneCurrent();
    EXPECT_EQ(pixel(r->render(Camera{}), 16, 16), kRed);

    // Staging nothing switches to an empty screen.
    r->makeCurrent();
    r->renderer().stageScene(nullptr);
    EXPECT_TRUE(r->renderer().uploadStaged(std::chrono::nanoseconds(0)));
    r->renderer().switchToStaged();
    r->doneCurrent();
    EXPECT_EQ(r->renderer().scene(), nullptr);
}
