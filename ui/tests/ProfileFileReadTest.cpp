#include "ProfileFile.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class ProfileFileRead : public testing::Test
{
protected:
    std::string write(const std::string &content)
    {
        const std::string path = dir.filePath("vistaro.ini").toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ProfileFileRead, FindsValuesIgnoringCaseAndBlanks)
{
    const ProfileFile file(write("; leading comment\n"
                                 "top=outside any section\n"
                                 "[Window]\n"
                                 "  Left = 120  \n"
                                 "# Top=999\n"
                                 "Width=\n"
                                 "novalue\n"
                                 "[ Other ]\n"
                                 "Left=7\n"
                                 "[WINDOW]\n"
                                 "Height=480\n"));
    EXPECT_EQ(file.readString("window", "LEFT", "x"), "120");
    EXPECT_EQ(file.readString("Window", "Width", "x"), "");
    EXPECT_EQ(file.readString("Window", "Top", "x"), "x") << "commented-out key";
    EXPECT_EQ(file.readString("Window", "novalue", "x"), "x");
    EXPECT_EQ(file.readString("other", "left", "x"), "7");
    EXPECT_EQ(file.readString("window", "height", "x"), "480") << "a repeated section counts";
    EXPECT_EQ(file.readString("Window", "Missing", "x"), "x");
    EXPECT_EQ(file.readString("Missing", "Left", "x"), "x");
    EXPECT_EQ(file.readString("", "top", "x"), "x");
    EXPECT_EQ(file.readInteger("Window", "Left", -1), 120);
    EXPECT_EQ(file.readInteger("Window", "Width", -1), -1);
}

TEST_F(ProfileFileRead, HandlesCrLfAndMissingFile)
{
    const ProfileFile crlf(write("[A]\r\nk=v\r\nn=$10\r\n"));
    EXPECT_EQ(crlf.readString("a", "k", ""), "v");
    EXPECT_EQ(crlf.readInteger("a", "n", 0), 16);

    const ProfileFile missing(dir.filePath("none.ini").toStdString());
    EXPECT_EQ(missing.readString("A", "k", "fallback"), "fallback");
    EXPECT_EQ(missing.readInteger("A", "k", 42), 42);
}

} // namespace
