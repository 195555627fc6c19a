#include "ProfileFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProfileFileWrite : public testing::Test
{
protected:
    std::string path(const char *name = "vistaro.ini") const
    {
        return dir.filePath(name).toStdString();
    }
    static std::string contents(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const std::string &file, const std::string &content)
    {
        std::ofstream(file, std::ios::binary) << content;
    }
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir;
};

TEST_F(ProfileFileWrite, LeavesEverythingElseInPlace)
{
    put(path(), "; settings\n"
                "[Window]\n"
                "Left = 1\n"
                "# comment inside\n"
                "Top=2\n"
                "\n"
                "; about the next section\n"
                "[Other]\n"
                "Left=keep\n");
    ProfileFile file(path());
    file.writeInteger("WINDOW", "left", 800);   // keeps the key's own spelling and place
    file.writeString("window", "Width", "640"); // new key behind the section's last entry
    file.writeString("Fresh", "Key", "v");      // new section at the end
    file.flush();
    EXPECT_EQ(contents(path()), "; settings\n"
                                "[Window]\n"
                                "Left=800\n"
                                "# comment inside\n"
                                "Top=2\n"
                                "Width=640\n"
                                "\n"
                                "; about the next section\n"
                                "[Other]\n"
                                "Left=keep\n"
                                "\n"
                                "[Fresh]\n"
                                "Key=v\n");
    EXPECT_EQ(file.readInteger("window", "LEFT", 0), 800);
    EXPECT_EQ(file.readString("other", "left", ""), "keep");
}

TEST_F(ProfileFileWrite, CreatesFileAndSectionsAndKeepsLineEnds)
{
    ProfileFile created(path());
    created.writeInteger("Window", "Left", -20);
    created.writeInteger("Window", "Top", 5);
    created.writeString("Recent", "File1", "/tmp/a b.wrl");
    EXPECT_EQ(contents(path()), "[Window]\nLeft=-20\nTop=5\n\n[Recent]\nFile1=/tmp/a b.wrl\n");

    put(path("dos.ini"), "[A]\r\nk=1\r\n[B]\r\n");
    ProfileFile dos(path("dos.ini"));
    dos.writeString("b", "n", "2");
    dos.writeString("a", "k", "3");
    EXPECT_EQ(contents(path("dos.ini")), "[A]\r\nk=3\r\n[B]\r\nn=2\r\n");

    put(path("empty-section.ini"), "[A]\n[B]\nx=1");
    ProfileFile emptySection(path("empty-section.ini"));
    emptySection.writeString("A", "k", "v");
    EXPECT_EQ(contents(path("empty-section.ini")), "[A]\nk=v\n[B]\nx=1\n");
}

TEST_F(ProfileFileWrite, ReplacesTheFileAtomically)
{
    put(path(), "[Window]\nLeft=1\n");
    ASSERT_EQ(chmod(path().c_str(), 0640), 0);
    ASSERT_EQ(symlink(path().c_str(), path("link.ini").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path().c_str(), &before), 0);

    ProfileFile viaLink(path("link.ini"));
    viaLink.writeInteger("Window", "Left", 2);
    viaLink.flush();

    struct stat after, link;
    ASSERT_EQ(stat(path().c_str(), &after), 0);
    ASSERT_EQ(lstat(path("link.ini").c_str(), &link), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of renamed over";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(contents(path()), "[Window]\nLeft=2\n");
    EXPECT_EQ(folderEntries(), QStringList({"link.ini", "vistaro.ini"})) << "temporary file left";
}

TEST_F(ProfileFileWrite, RejectsTextThatBreaksTheFormat)
{
    ProfileFile file(path());
    EXPECT_THROW(file.writeString("A]", "k", "v"), std::invalid_argument);
    EXPECT_THROW(file.writeString("", "k", "v"), std::invalid_argument);
    EXPECT_THROW(file.writeString("A", "k=x", "v"), std::invalid_argument);
    EXPECT_THROW(file.writeString("A", ";k", "v"), std::invalid_argument);
    EXPECT_THROW(file.writeString("A", "k", "two\nlines"), std::invalid_argument);
    EXPECT_TRUE(folderEntries().isEmpty());
}

} // namespace

namespace {

TEST_F(ProfileFileWrite, SetsSeveralKeysInOneRewrite)
{
    put(path(), "[Okno]\nsirka=1\n\n[Other]\nVyska=keep\n");
    ProfileFile file(path());
    file.writeStrings("okno", {{"Vyska", "623"}, {"Sirka", "804"}, {"Vlevo", "-20"}});
    file.writeStrings("New", {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(contents(path()), "[Okno]\nsirka=804\nVyska=623\nVlevo=-20\n\n[Other]\nVyska=keep\n"
                                "\n[New]\na=1\nb=2\n");
    EXPECT_THROW(file.writeStrings("Okno", {{"ok", "1"}, {"bad=key", "2"}}), std::invalid_argument);
    EXPECT_EQ(file.readString("okno", "ok", "none"), "none") << "nothing written when one key is bad";
}

// A writer killed between writing its temporary file and renaming it leaves the old file
// whole and the temporary file behind; the next write removes it, but not the temporary
// file of a writer that still runs.
TEST_F(ProfileFileWrite, RemovesTemporaryFilesOfDeadWritersOnly)
{
    put(path(), "[Okno]\nVyska=1\n");
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string deadTemporary = path((".vistaro.ini." + std::to_string(dead) + "-42.tmp").c_str());
    const std::string liveTemporary = path((".vistaro.ini." + std::to_string(getppid()) + "-7.tmp").c_str());
    put(deadTemporary, "[Okno]\nVyska=2\n");
    put(liveTemporary, "[Okno]\nVyska=3\n");
    put(path(".vistaro.ini.123456789.tmp"), "old naming");
    put(path(".other.ini.1-1.tmp"), "someone else's");

    ProfileFile file(path());
    EXPECT_EQ(file.readInteger("Okno", "Vyska", 0), 1);
    file.writeInteger("Okno", "Vyska", 4);
    EXPECT_EQ(folderEntries(), QStringList({".other.ini.1-1.tmp",
                                            QString::fromStdString(".vistaro.ini." + std::to_string(getppid()) + "-7.tmp"),
                                            "vistaro.ini"}));
    EXPECT_EQ(contents(path()), "[Okno]\nVyska=4\n");
}

} // namespace
