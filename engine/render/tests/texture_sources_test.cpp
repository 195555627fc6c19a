// Texture files that never end, never answer or decode to more than the load may hold:
// the texture is dropped with its reason, and preparing the world goes on.
#include "render/ScenePreparer.h"

#include "vrml/Reader.h"

#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;

namespace {

struct Case {
    const char *name;
    const char *message;
};

const Case kCases[] = {
    {"/dev/zero", "not a regular file"},
    {"pipe.png", "not a regular file"},
    {"folder.png", "it is a folder"},
    {"big.png", "more memory than the load's budget"},
};

class TextureSources : public ::testing::TestWithParam<Case> {};

TEST_P(TextureSources, AreRefusedWithTheirReason)
{
    QTemporaryDir dir;
    ASSERT_EQ(mkfifo(dir.filePath("pipe.png").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    // A small file that decodes to 16 MB, with a budget of 8 MB for the whole load.
    QImage big(2048, 2048, QImage::Format_RGB32);
    big.fill(Qt::gray);
    ASSERT_TRUE(big.save(dir.filePath("big.png")));
    vrml::ReadOptions options;
    options.budget = std::make_shared<vrml::LoadBudget>(8u << 20);
    auto scene = vrml::readString("#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture { url \"" +
                                      std::string(GetParam().name) + "\" } } geometry Box {} }\n",
                                  dir.filePath("world.wrl").toStdString(), options);
    ASSERT_TRUE(scene->ok);
    auto prepared = prepareScene(*scene);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->items.size(), 1u);
    ASSERT_EQ(prepared->textures.size(), 1u);
    EXPECT_FALSE(prepared->textures[0].image);
    bool reported = false;
    for (const auto &d : prepared->diagnostics) reported |= d.message.find(GetParam().message) != std::string::npos;
    EXPECT_TRUE(reported) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, TextureSources, ::testing::ValuesIn(kCases));

} // namespace
