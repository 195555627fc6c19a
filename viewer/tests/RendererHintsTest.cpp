#include "QStringPrint.h"
#include "RendererHints.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace vistaro;

namespace {

// Records the order of reads and writes; `script` supplies successive read results
// when a test needs the value to change between reads.
class RecordingAccess : public RendererHintsAccess {
public:
    explicit RecordingAccess(std::int32_t v) : value(v) {}
    std::int32_t readRendererHints() override
    {
        log += 'R';
        if (!script.empty()) {
            value = script.front();
            script.erase(script.begin());
        }
        return value;
    }
    void writeRendererHints(std::int32_t v) override
    {
        log += 'W';
        value = v;
        writes.push_back(v);
    }
    std::int32_t value;
    std::string log;
    std::vector<std::int32_t> script;
    std::vector<std::int32_t> writes;
};

} // namespace

TEST(RendererHints, ToolbarToggles)
{
    struct Case {
        const char *name;
        void (*toggle)(RendererHintsAccess &);
        std::int32_t before, after;
    };
    const Case table[] = {
        {"antialiasing on", ToggleAntialiasing, 0, 0x8200},
        {"antialiasing off", ToggleAntialiasing, 0x8200, 0},
        {"half-set antialiasing flips each bit", ToggleAntialiasing, 0x200, 0x8000},
        {"other bits kept", ToggleAntialiasing, 0x1420, 0x9620},
        {"wireframe on beside antialiasing", ToggleWireframe, 0x8200, 0x8300},
        {"wireframe off beside antialiasing", ToggleWireframe, 0x8300, 0x8200},
        {"negative hints", ToggleWireframe, -1, -1 - 0x100},
    };
    for (const Case &c : table) {
        RecordingAccess a(c.before);
        c.toggle(a);
        EXPECT_EQ(a.value, c.after) << c.name;
    }
}

TEST(RendererHints, TwoReadsThenOneWritePerBit)
{
    RecordingAccess aa(0);
    ToggleAntialiasing(aa);
    EXPECT_EQ(aa.log, "RRWRRW");
    EXPECT_EQ(aa.writes, (std::vector<std::int32_t>{0x200, 0x8200}));

    RecordingAccess wf(0);
    ToggleWireframe(wf);
    EXPECT_EQ(wf.log, "RRW");
}

TEST(RendererHints, WriteBuildsOnTheSecondRead)
{
    RecordingAccess a(0);
    a.script = {0x100, 0x000}; // set at the first read, cleared by someone before the second
    ToggleRendererHint(a, 0x100);
    EXPECT_EQ(a.writes, std::vector<std::int32_t>{-0x100});

    // Unset at the first read, INT32_MAX at the second: the sum wraps instead of overflowing.
    RecordingAccess b(0);
    b.script = {0, std::numeric_limits<std::int32_t>::max()};
    ToggleRendererHint(b, 0x100);
    EXPECT_EQ(b.writes, std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min() + 0xFF});
}

TEST(RendererHints, FunctionAccessAdaptsGetterAndSetter)
{
    int stored = 0x1420;
    FunctionHintsAccess access([&] { return stored; }, [&](std::int32_t v) { stored = v; });
    ToggleWireframe(access);
    EXPECT_EQ(stored, 0x1520);
}

TEST(RendererHints, TextIsSignedDecimal)
{
    EXPECT_EQ(RendererHintsText(256), QStringLiteral("256"));
    EXPECT_EQ(RendererHintsText(-5), QStringLiteral("-5"));
    EXPECT_EQ(RendererHintsText(std::numeric_limits<std::int32_t>::min()), QStringLiteral("-2147483648"));
}
