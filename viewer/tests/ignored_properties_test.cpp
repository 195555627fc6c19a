// The accepted-and-ignored properties start at the control's stored values and read back
// what the form writes.
#include "TCortona.h"

#include <QColor>
#include <QVariant>

#include <gtest/gtest.h>

TEST(IgnoredProperties, StartAtTheStoredValuesAndReadBackWhatIsWritten)
{
    struct Case {
        const char *name;
        QVariant initial, written;
    } cases[] = {
        {"NavigationBar", 1, 0},
        {"ShowFps", true, false},
        {"showRenderingTime", true, false},
        {"WaitForAllResources", false, true},
        {"RendererName", QString(), QStringLiteral("DirectX")},
        {"ColliderMode", 0, 2},
        {"ShowLogo", true, false},
        {"LoadDroppedScene", true, false},
        {"Appearance", 0, 3},
        {"RendererOptimization", 0, 1},
        {"Skin", QString(), QStringLiteral("blue")},
        {"NavigationStyle", QString(), QStringLiteral("classic")},
        {"InputDevices", 7, 1},
        {"RendererMaxTextureSize", 0, 512},
        {"OldStyleProtos", false, true},
        {"PixelBufferAccess", false, true},
        {"GradientBackColor", QColor(), QColor(10, 20, 30)},
        {"AlphaSortMode", 1, 0},
    };
    TCortona view;
    for (const Case &c : cases) {
        EXPECT_EQ(view.property(c.name), c.initial) << c.name;
        EXPECT_TRUE(view.setProperty(c.name, c.written)) << c.name;
    }
    // Read back only after all were written: each keeps its own value.
    for (const Case &c : cases)
        EXPECT_EQ(view.property(c.name), c.written) << c.name;
}
