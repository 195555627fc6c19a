// LoadSensor: its states over the content of the watched nodes.
#include "World.h"
#include "vrml/tests/MapFetcher.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::runtime;

namespace {
// Runs a world over in-memory files and logs the events of its LoadSensors. Both the fetcher
// pointer and the observer refer into this object, so it must not be moved.
struct Watched {
    std::shared_ptr<vrml::Scene> scene;
    std::unique_ptr<Runtime> rt;
    std::vector<std::string> events;
    vrml::test::MapFetcher files;

    explicit Watched(const std::string &body)
    {
        // This is the one file that exists. The relative url "in.x3dv" resolves against the
        // world's own address to this key, while "gone.x3dv" has no entry and so fails.
        files.files["http://h/in.x3dv"] = "#X3D V3.3 utf8\nShape { geometry Box {} }\n";
        vrml::ReadOptions o;
        o.fetcher = &files;
        scene = vrml::readString("#X3D V3.3 utf8\n" + body, "http://h/w.x3dv", o);
        // No frame is run here, because the events of the first frame are what the tests check.
        rt = std::make_unique<Runtime>(scene);
        rt->setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &v, double) {
            // Other nodes send events too. With those left out, the log needs no node names.
            if (!n.is(vrml::NodeKind::LoadSensor)) return;
            std::string value;
            if (auto *b = std::get_if<bool>(&v)) value = *b ? "T" : "F";
            else if (auto *t = vrml::getIf<vrml::FieldType::SFTime>(v)) value = std::to_string(int(*t));
            else if (auto *x = std::get_if<float>(&v)) value = std::to_string(int(*x * 100)) + "%";
            events.push_back(n.type().field(f).name + "=" + value);
        });
    }
    std::string take()
    {
        std::string all;
        for (const auto &e : events) all += (all.empty() ? "" : " ") + e;
        events.clear();
        return all;
    }
};
} // namespace

TEST(LoadSensor, StatesOverTheWatchList)
{
    struct Case {
        const char *name;
        const char *world;
        std::string first; // events of the first frame
    };
    // progress is the loaded share of the watch list: one of two gives 50%. A single failure makes
    // isLoaded FALSE, and loadTime is sent only on success. A disabled sensor or an empty list
    // sends nothing.
    const std::vector<Case> cases = {
        // Known on the first look: never active.
        {"a read Inline", "LoadSensor { watchList Inline { url \"in.x3dv\" } }",
         "progress=100% isLoaded=T loadTime=100"},
        {"a failed Inline", "LoadSensor { watchList Inline { url \"gone.x3dv\" } }", "progress=0% isLoaded=F"},
        {"one of two failed", "LoadSensor { watchList [ Inline { url \"in.x3dv\" } Inline { url \"gone.x3dv\" } ] }",
         "progress=50% isLoaded=F"},
        {"a PixelTexture is there at once", "LoadSensor { watchList PixelTexture {} }",
         "progress=100% isLoaded=T loadTime=100"},
        {"disabled", "LoadSensor { enabled FALSE watchList PixelTexture {} }", ""},
        {"nothing to watch", "LoadSensor { }", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Watched w(c.world);
        w.rt->advance(100);
        EXPECT_EQ(w.take(), c.first);
        // A second frame over the same content must not repeat the result.
        w.rt->advance(200);
        EXPECT_EQ(w.take(), "") << "a finished sensor stays quiet";
    }
}

TEST(LoadSensor, ReportedContentAndTimeOut)
{
    // The content of these images counts as pending until setContentLoaded() reports it, so the
    // sensor starts active at 0%.
    Watched w("DEF S LoadSensor { watchList [ DEF A ImageTexture { url \"a.png\" } DEF B ImageTexture { url \"b.png\" } ] }");
    w.rt->advance(100);
    EXPECT_EQ(w.take(), "progress=0% isActive=T");
    EXPECT_LE(w.rt->nextWakeTime(), 100.25); // looks again for reported content
    w.rt->setContentLoaded(*w.scene->findDef("A"), true);
    w.rt->advance(101);
    EXPECT_EQ(w.take(), "progress=50%");
    w.rt->setContentLoaded(*w.scene->findDef("B"), true);
    w.rt->advance(102);
    // loadTime is the time of the frame that found the last item loaded, and isActive goes FALSE
    // after the result.
    EXPECT_EQ(w.take(), "progress=100% isLoaded=T loadTime=102 isActive=F");

    // The time-out runs from the first frame: 100 + 5 = 105. At 104 nothing is sent. At 105 the
    // sensor gives up, without a progress event because the loaded share has not changed.
    Watched late("LoadSensor { timeOut 5 watchList ImageTexture { url \"a.png\" } }");
    late.rt->advance(100);
    late.take();
    EXPECT_EQ(late.rt->nextWakeTime(), 105);
    late.rt->advance(104);
    EXPECT_EQ(late.take(), "");
    late.rt->advance(105);
    EXPECT_EQ(late.take(), "isLoaded=F isActive=F");
}

TEST(LoadSensor, InlineWithLoadFalseIsWaitedFor)
{
    // The url is a good one, but load FALSE keeps it from being fetched. The sensor treats such an
    // Inline as pending, not failed: it goes active at 0% and reports isLoaded FALSE only when the
    // time-out ends at 100 + 1 = 101.
    Watched w("DEF I Inline { url \"in.x3dv\" load FALSE }\nLoadSensor { timeOut 1 watchList USE I }");
    EXPECT_FALSE(w.scene->findDef("I")->inlineScene()) << "load FALSE is not fetched";
    // The fetcher notes what it was asked for, so an empty list shows that reading the world
    // requested nothing.
    EXPECT_TRUE(w.files.asked.empty());
    w.rt->advance(100);
    EXPECT_EQ(w.take(), "progress=0% isActive=T");
    w.rt->advance(101);
    EXPECT_EQ(w.take(), "isLoaded=F isActive=F");
}
