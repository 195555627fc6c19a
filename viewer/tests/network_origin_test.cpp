// A world from a loopback http server whose Inline, ImageTexture and Script point at
// local files gets none of them, and the console names each refused URL; the same
// world read from disk gets all three.
#include "LocalHttpServer.h"
#include "NetworkFetcher.h"
#include "SceneLoader.h"
#include "TempWorlds.h"
#include "render/PreparedScene.h"
#include "runtime/Browser.h"
#include "runtime/Runtime.h"
#include "vrml/Scene.h"

#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::viewer;

namespace {

// Keeps what scripts print apart from the errors reported, so a test can look for a script's own
// line and for refusals separately.
struct Console : runtime::BrowserHost {
    QStringList output, errors;
    void print(const std::string &line) override { output << QString::fromStdString(line); }
    void error(const std::string &line) override { errors << QString::fromStdString(line); }
};

// What one load produced. The runtime goes on reporting to the console after load() returns, so a
// test that keeps running the world must read console.errors; errors holds only what was known
// when load() ended.
struct Loaded {
    std::shared_ptr<LoadResult> result;
    Console console;
    QStringList errors; // the load's and the scripts'
    bool inlineRead = false, textureRead = false, scriptRan = false;
};

// Returns nothing because the ASSERT macros need a void function. A failed one leaves load() but
// not the test that called it, which goes on with the flags still false.
void load(const QString &url, Loaded &out)
{
    LoadProgress progress;
    out.result = loadWorld(url, std::make_shared<NetworkThread>(), nullptr, progress, &out.console);
    ASSERT_TRUE(out.result->success);
    ASSERT_TRUE(out.result->runtime);
    // Starting runs the script's initialize(), whose printed line is what scriptRan looks for
    // below, so this must come before the output is read.
    out.result->runtime->start(1);
    for (const ConsoleEntry &e : out.result->messages)
        if (e.kind == ConsoleEntry::Kind::Error)
            out.errors << e.text;
    out.errors << out.console.errors;
    // Every world passed in has to define a node named IN, even where the Inline is empty.
    const vrml::NodePtr in = out.result->scene->findDef("IN");
    ASSERT_TRUE(in);
    out.inlineRead = in->inlineScene() && !in->inlineChildren().empty();
    // A texture that could not be read may still have an entry, so it is the image that counts.
    // One with an image is enough.
    for (const render::Texture &t : out.result->prepared->textures)
        out.textureRead = out.textureRead || t.image;
    out.scriptRan = out.console.output.contains("script file ran");
}

} // namespace

// The world names its three files by absolute file: URLs, so the same text points at the same
// files whether it is served or read from disk. Only the world's own origin differs between the
// two loads.
TEST(NetworkOrigin, HttpWorldGetsNoLocalFileAndSaysSo)
{
    const TempWorlds local;
    const QString part = QUrl::fromLocalFile(local.write("part.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n")).toString();
    const QString script = QUrl::fromLocalFile(local.write("s.js", "function initialize() { print('script file ran'); }\n")).toString();
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(local.path("tex.png")));
    const QString texture = QUrl::fromLocalFile(local.path("tex.png")).toString();
    const QByteArray world = ("#VRML V2.0 utf8\n"
                              "DEF IN Inline { url \"" + part + "\" }\n"
                              "Shape { appearance Appearance { texture ImageTexture { url \"" + texture + "\" } }\n"
                              "        geometry Box {} }\n"
                              "Script { url \"" + script + "\" }\n").toUtf8();
    LocalHttpServer server({{"/w.wrl", world}});

    Loaded remote;
    load(server.url("/w.wrl"), remote);
    EXPECT_FALSE(remote.inlineRead);
    EXPECT_FALSE(remote.textureRead);
    EXPECT_FALSE(remote.scriptRan);
    // Exactly one message per URL: none would mean a silent refusal, more than one a repeated
    // report.
    for (const QString &url : {part, texture, script})
        EXPECT_TRUE(remote.errors.filter(QStringLiteral("refused ") + url).size() == 1)
            << qPrintable(url) << " in\n" << qPrintable(remote.errors.join('\n'));
    EXPECT_EQ(server.requests(), 1); // the world only

    Loaded disk;
    // The counterpart that gives the refusals meaning: it shows that the files exist and can be
    // used, so the http load did not miss them through a bad path or broken content.
    load(local.write("w.wrl", world), disk);
    EXPECT_TRUE(disk.inlineRead);
    EXPECT_TRUE(disk.textureRead);
    EXPECT_TRUE(disk.scriptRan);
    EXPECT_TRUE(disk.errors.isEmpty()) << qPrintable(disk.errors.join('\n'));
}

// A new url while the world runs follows the same rule, and what it may read comes over the
// viewer's network thread.
TEST(NetworkOrigin, InlineUrlChangedAtRunTime)
{
    const TempWorlds local;
    const QString part = QUrl::fromLocalFile(local.write("part.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n")).toString();
    // Both places offer a part.wrl, but only the served one defines FROM_HTTP, so finding that
    // name tells which copy was read.
    LocalHttpServer server({{"/w.wrl", "#VRML V2.0 utf8\nDEF IN Inline { }\n"},
                            {"/part.wrl", "#VRML V2.0 utf8\nDEF FROM_HTTP Shape { geometry Box {} }\n"}});
    Loaded remote;
    load(server.url("/w.wrl"), remote);
    runtime::Runtime &rt = *remote.result->runtime;
    const vrml::NodePtr in = remote.result->scene->findDef("IN");
    // The event only delivers the new url; the simulation step after it lets the runtime act on
    // it, so the inlined scene can be checked as soon as this returns.
    const auto setUrl = [&](const QString &url) {
        rt.sendEvent(in, "set_url", vrml::FieldValue(std::vector<std::string>{url.toStdString()}));
        rt.simulate(2, 0.1, 0.1);
    };

    setUrl(part);
    EXPECT_FALSE(in->inlineScene());
    EXPECT_EQ(remote.console.errors.filter(QStringLiteral("refused ") + part).size(), 1)
        << qPrintable(remote.console.errors.join('\n'));

    // A relative url is resolved against the world's own http address, which makes it the server's
    // /part.wrl and so allowed.
    setUrl(QStringLiteral("part.wrl"));
    ASSERT_TRUE(in->inlineScene()) << qPrintable(remote.console.errors.join('\n'));
    EXPECT_TRUE(in->inlineScene()->findDef("FROM_HTTP"));
    // One request for the world and one for the part; the refused file: url added none.
    EXPECT_EQ(server.requests(), 2);
}
