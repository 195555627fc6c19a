// AudioClip through Sound with a real decode: a WAV made here, its length reported as
// duration_changed, the clip started by the world's clock and mixed by where the
// listener stands; a movie's audio track likewise when a Sound plays it; without a sound
// device one console line says so and the rest goes on.
#include "MediaPlayback.h"
#include "TempWorlds.h"
#include "LocalHttpServer.h"
#include "MpegFile.h"
#include "WavFile.h"
#include "runtime/Runtime.h"
#include "vrml/Reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace vistaro;
using viewer::AudioMixer;
using viewer::MediaPlayback;

namespace {

struct Played {
    TempWorlds dir;
    std::shared_ptr<vrml::Scene> scene;
    std::shared_ptr<runtime::Runtime> rt;
    std::vector<std::pair<std::string, double>> events;
    QStringList reports;
    std::unique_ptr<MediaPlayback> media;

    // url: where the world is said to come from (default: a file beside beep.wav).
    explicit Played(const QByteArray &world, const QString &url = {})
    {
        dir.write("beep.wav", sineWav(0.3));
        const QString file = dir.write("w.wrl", "#VRML V2.0 utf8\n" + world);
        scene = url.isEmpty() ? vrml::readFile(file.toStdString())
                              : vrml::readString("#VRML V2.0 utf8\n" + world.toStdString(), url.toStdString());
        rt = std::make_shared<runtime::Runtime>(scene);
        rt->setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &v, double) {
            const std::string name = n.name() + "." + n.type().field(f).name;
            if (auto *d = vrml::getIf<vrml::FieldType::SFTime>(v)) events.emplace_back(name, *d);
            if (auto *b = std::get_if<bool>(&v)) events.emplace_back(name, *b ? 1 : 0);
        });
        media = std::make_unique<MediaPlayback>(
            [this](MediaPlayback::Severity, const QString &text) { reports << text; });
    }
    double last(const std::string &name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return -100;
    }
    bool waitReady()
    {
        QSignalSpy ready(media.get(), &MediaPlayback::clipReady);
        return ready.wait(15000);
    }
    void at(double t, runtime::Vec3 listener)
    {
        runtime::ViewerState v;
        v.position = listener;
        rt->setViewer(v);
        rt->advance(t);
        media->update(true);
    }
    double loudness()
    {
        std::vector<qint16> out(2 * 2048);
        const_cast<AudioMixer &>(media->mixer()).mix(out.data(), 2048);
        double peak = 0;
        for (qint16 s : out) peak = std::max(peak, std::abs(double(s)) / 32767);
        return peak;
    }
};

TEST(AudioPlayback, WavIsDecodedItsLengthReportedAndItPlaysWhereItIsHeard)
{
    Played p(R"(
        DEF S Sound { location 0 0 0 minFront 2 minBack 2 maxFront 20 maxBack 20
                      source DEF A AudioClip { url "beep.wav" loop TRUE } }
    )");
    p.rt->advance(1000);
    p.media->setRuntime(p.rt);
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    EXPECT_NEAR(p.last("A.duration_changed"), 0.3, 0.01);
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        EXPECT_FALSE(p.media->outputAvailable());
        ASSERT_EQ(p.reports.size(), 1) << p.reports.join('\n').toStdString();
        EXPECT_TRUE(p.reports[0].startsWith("Audio output is unavailable")) << p.reports[0].toStdString();
    }

    // A loop from startTime 0 runs once its length is known.
    p.at(1000.1, {0, 0, 1});
    EXPECT_EQ(p.last("A.isActive"), 1);
    EXPECT_EQ(p.media->mixer().voiceCount(), 1u);
    const double near = p.loudness();
    EXPECT_GT(near, 0.3); // a 0.5 sine at full gain, both ears at -3 dB
    p.at(1000.2, {0, 0, 11}); // halfway in dB: -10 dB
    const double mid = p.loudness();
    EXPECT_NEAR(mid / near, std::pow(10.0, -0.5), 0.05);
    p.at(1000.3, {0, 0, 30}); // beyond the outer ellipsoid
    EXPECT_EQ(p.media->mixer().voiceCount(), 0u);
    EXPECT_EQ(p.loudness(), 0);

    // Muted, or the world frozen: silent, and the clip's events still happen.
    p.at(1000.4, {0, 0, 1});
    p.media->setMuted(true);
    p.media->update(true);
    EXPECT_EQ(p.loudness(), 0);
    p.media->setMuted(false);
    p.media->update(false);
    EXPECT_EQ(p.loudness(), 0);
    p.media->update(true);
    EXPECT_GT(p.loudness(), 0.3);
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("A"), "set_stopTime", vistaro::vrml::timeValue(1000.5)));
    p.at(1000.6, {0, 0, 1});
    EXPECT_EQ(p.last("A.isActive"), 0);
    EXPECT_EQ(p.media->mixer().voiceCount(), 0u);
}

TEST(AudioPlayback, UnplayableUrlsAreReportedAndTheNextOneIsTried)
{
    Played p(R"(
        Sound { source DEF A AudioClip { url [ "missing.wav" "tune.mid" "song.snd" "film.mpg" "beep.wav" ] } }
    )");
    p.dir.write("tune.mid", "MThd");
    p.dir.write("song.snd", QByteArray("MThd\0\0\0\6\0\0\0\1", 12)); // MIDI by its content
    p.media->setRuntime(p.rt);
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    EXPECT_NEAR(p.last("A.duration_changed"), 0.3, 0.01);
    EXPECT_EQ(p.reports.filter("MIDI is not supported").size(), 2) << p.reports.join('\n').toStdString();
    EXPECT_TRUE(p.reports.filter("missing.wav").size() == 1) << p.reports.join('\n').toStdString();
    EXPECT_TRUE(p.reports.filter("through a MovieTexture").size() == 1) << p.reports.join('\n').toStdString();
}

// Left and right RMS of the next mixed 2048 frames.
std::pair<double, double> channelRms(Played &p)
{
    std::vector<qint16> out(2 * 2048);
    const_cast<AudioMixer &>(p.media->mixer()).mix(out.data(), 2048);
    double l = 0, r = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        l += double(out[i]) * out[i];
        r += double(out[i + 1]) * out[i + 1];
    }
    return {std::sqrt(l / 2048) / 32767, std::sqrt(r / 2048) / 32767};
}

TEST(AudioPlayback, AMoviesSoundIsMixedWithTheSoundsGainAndPan)
{
    struct Case {
        const char *name;
        const char *sound;  // Sound fields besides the source
        const char *movie;  // MovieTexture fields besides url and loop
        runtime::Vec3 listener;
        float pan;  // the model's pan: x over the distance, in the listener's frame
        float gain; // -20 dB times the level between the ellipsoids
        double step;
    };
    const float halfway = float(std::pow(10.0, -0.5)); // -10 dB
    const Case cases[] = {
        {"ahead and right", "location 3 0 -3 minFront 10 minBack 10 maxFront 20 maxBack 20", "", {0, 0, 0}, float(M_SQRT1_2), 1, 1},
        {"right", "location 3 0 0 minFront 10 minBack 10 maxFront 20 maxBack 20", "", {0, 0, 0}, 1, 1, 1},
        {"not spatialized", "location 3 0 0 spatialize FALSE minFront 10 minBack 10 maxFront 20 maxBack 20", "", {0, 0, 0}, 0, 1, 1},
        {"halfway between the ellipsoids", "", "", {0, 0, 5.5f}, 0, halfway, 1},
        {"backwards", "location 3 0 -3 minFront 10 minBack 10 maxFront 20 maxBack 20", "speed -1", {0, 0, 0}, float(M_SQRT1_2), 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Played p(QByteArray("DEF S Sound { ") + c.sound + " source DEF M MovieTexture { url \"film.mpg\" loop TRUE " +
                 c.movie + " } }");
        QString why;
        if (!makeTwoColourMpeg(p.dir.path("film.mpg"), &why)) GTEST_SKIP() << why.toStdString();
        p.rt->advance(1000);
        p.media->setRuntime(p.rt);
        const vrml::Node &movie = *p.scene->findDef("M");
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.media->movieSound(movie) && p.last("M.duration_changed") > 0; }, 15000))
            << p.reports.join('\n').toStdString();
        EXPECT_NEAR(p.last("M.duration_changed"), 2.0, 0.1); // from the video
        EXPECT_NEAR(double(p.media->movieSound(movie)->size() / 2) / AudioMixer::rate, 2.0, 0.1);
        p.at(1000.5, c.listener);
        EXPECT_EQ(p.last("M.isActive"), 1);
        AudioMixer::Voice v;
        ASSERT_TRUE(p.media->mixer().voice(p.scene->findDef("S").get(), v));
        EXPECT_EQ(v.step, c.step);
        const float angle = (c.pan + 1) * float(M_PI) / 4;
        EXPECT_NEAR(v.left, c.gain * std::cos(angle), 1e-3);
        EXPECT_NEAR(v.right, c.gain * std::sin(angle), 1e-3);
        // The mixed stream carries the tone with the same balance.
        const auto [l, r] = channelRms(p);
        EXPECT_GT(std::max(l, r), 0.02 * c.gain); // ffmpeg's sine: amplitude 1/8, RMS 0.088
        if (c.pan == 1) EXPECT_LT(l, 1e-4);
        else EXPECT_NEAR(r / l, std::tan(angle), 0.05 * std::tan(angle));
    }
}

TEST(AudioPlayback, AMutedFrozenOrStillMovieIsSilent)
{
    Played p(R"(
        DEF S Sound { source DEF M MovieTexture { url "film.mpg" loop TRUE } }
    )");
    QString why;
    if (!makeTwoColourMpeg(p.dir.path("film.mpg"), &why)) GTEST_SKIP() << why.toStdString();
    p.rt->advance(1000);
    p.media->setRuntime(p.rt);
    const vrml::Node &movie = *p.scene->findDef("M");
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.media->movieSound(movie) && p.last("M.duration_changed") > 0; }, 15000))
        << p.reports.join('\n').toStdString();
    p.at(1000.5, {0, 0, 0});
    EXPECT_GT(p.loudness(), 0.05);
    p.media->setMuted(true);
    p.media->update(true);
    EXPECT_EQ(p.loudness(), 0);
    p.media->setMuted(false);
    p.media->update(false); // the world's clock frozen
    EXPECT_EQ(p.loudness(), 0);
    p.media->update(true);
    EXPECT_GT(p.loudness(), 0.05);
    // Speed 0 is a still frame, and a still is silent.
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("M"), "set_stopTime", vistaro::vrml::timeValue(1000.6)));
    p.at(1000.7, {0, 0, 0});
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("M"), "set_speed", 0.0f));
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("M"), "set_startTime", vistaro::vrml::timeValue(1000.8)));
    p.at(1000.9, {0, 0, 0});
    EXPECT_EQ(p.last("M.isActive"), 1);
    EXPECT_EQ(p.media->mixer().voiceCount(), 0u);
}

TEST(AudioPlayback, ClipsAScriptCreatesArePlayedToo)
{
    Played p(R"(
        DEF G Group {}
        Script {
            field SFNode g USE G
            directOutput TRUE
            url "javascript:
                function initialize() {
                    g.addChildren = Browser.createVrmlFromString('Sound { source DEF B AudioClip { url \"beep.wav\" loop TRUE } }');
                }"
        }
    )");
    p.media->setRuntime(p.rt);
    p.at(1000, {0, 0, 0}); // initialize() makes the Sound
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    EXPECT_NEAR(p.last("B.duration_changed"), 0.3, 0.01);
    p.at(1000.1, {0, 0, 0});
    EXPECT_EQ(p.last("B.isActive"), 1);
    EXPECT_EQ(p.media->mixer().voiceCount(), 1u);
}

TEST(AudioPlayback, ANewUrlStopsTheOldSoundAndDecodesTheNewOne)
{
    Played p(R"(
        Sound { source DEF A AudioClip { url "beep.wav" loop TRUE } }
    )");
    p.dir.write("long.wav", sineWav(0.8, 22050, 440, 0.1));
    p.rt->advance(1000);
    p.media->setRuntime(p.rt);
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    p.at(1000.1, {0, 0, 0});
    EXPECT_GT(p.loudness(), 0.3);
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("A"), "set_url", std::vector<std::string>{"long.wav"}));
    p.at(1000.2, {0, 0, 0});
    EXPECT_EQ(p.loudness(), 0); // the old sound stopped, the new one not decoded yet
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    EXPECT_NEAR(p.last("A.duration_changed"), 0.8, 0.01);
    p.at(1000.3, {0, 0, 0});
    EXPECT_EQ(p.last("A.isActive"), 1); // still the same run
    const double quiet = p.loudness();
    EXPECT_GT(quiet, 0.03);
    EXPECT_LT(quiet, 0.1);
}

TEST(AudioPlayback, ANetworkWorldsClipComesOverHttpAndNeverFromDisk)
{
    LocalHttpServer server({{"/beep.wav", sineWav(0.4)}});
    Played p(R"(
        Sound { source DEF A AudioClip { url [ "file:///tmp/beep.wav" "beep.wav" ] } }
    )",
             server.url("/w.wrl"));
    p.media->setRuntime(p.rt);
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    EXPECT_NEAR(p.last("A.duration_changed"), 0.4, 0.01); // the served one, not the local one
    EXPECT_EQ(p.reports.filter("file:///tmp/beep.wav").size(), 1) << p.reports.join('\n').toStdString();
}

TEST(AudioPlayback, AMovieThatBecomesASoundsSourceIsHeard)
{
    Played p(R"(
        Shape { appearance Appearance { texture DEF M MovieTexture { url "film.mpg" loop TRUE } } geometry Box {} }
        DEF S Sound { location 3 0 0 }
    )");
    QString why;
    if (!makeTwoColourMpeg(p.dir.path("film.mpg"), &why)) GTEST_SKIP() << why.toStdString();
    p.rt->advance(1000);
    p.media->setRuntime(p.rt);
    ASSERT_TRUE(p.waitReady()) << p.reports.join('\n').toStdString();
    const vrml::Node &movie = *p.scene->findDef("M");
    p.at(1000.2, {0, 0, 0});
    EXPECT_EQ(p.media->movieSound(movie), nullptr); // a texture only: its sound is not decoded
    ASSERT_TRUE(p.rt->sendEvent(p.scene->findDef("S"), "set_source", p.scene->findDef("M")));
    p.at(1000.3, {0, 0, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.media->movieSound(movie) != nullptr; }, 15000))
        << p.reports.join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        p.at(1000.5, {0, 0, 0});
        return p.media->mixer().voiceCount() == 1;
    }, 15000));
    const auto [l, r] = channelRms(p);
    EXPECT_GT(r, 0.02);
    EXPECT_LT(l, 1e-4);
}

TEST(AudioPlayback, ANetworkWorldsMovieSoundIsDecodedFromTheFetchedBytes)
{
    TempWorlds made;
    QString why;
    if (!makeTwoColourMpeg(made.path("film.mpg"), &why)) GTEST_SKIP() << why.toStdString();
    QFile film(made.path("film.mpg"));
    ASSERT_TRUE(film.open(QIODevice::ReadOnly));
    LocalHttpServer server({{"/film.mpg", film.readAll()}});
    Played p(R"(
        DEF S Sound { location 3 0 0 source DEF M MovieTexture { url "film.mpg" loop TRUE } }
    )",
             server.url("/w.wrl"));
    p.rt->advance(1000);
    p.media->setRuntime(p.rt);
    const vrml::Node &movie = *p.scene->findDef("M");
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.media->movieSound(movie) && p.last("M.duration_changed") > 0; }, 15000))
        << p.reports.join('\n').toStdString();
    p.at(1000.5, {0, 0, 0});
    const auto [l, r] = channelRms(p);
    EXPECT_GT(r, 0.02);
    EXPECT_LT(l, 1e-4);
}

TEST(AudioPlayback, SoundVolumeZeroIsTheStoredValueAndMeansFullVolume)
{
    EXPECT_EQ(viewer::masterVolume(0), 1.f);
    EXPECT_EQ(viewer::masterVolume(0.25f), 0.25f);
    EXPECT_EQ(viewer::masterVolume(3), 1.f);
}

} // namespace
