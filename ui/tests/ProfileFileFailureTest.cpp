#include "ProfileFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string contents(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void expectWriteError(ProfileFile &file, const std::string &expectedPath)
{
    try {
        file.writeInteger("Window", "Left", 123456789);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + expectedPath).c_str());
    }
}

const char kOld[] = "[Window]\nLeft=1\n; notes\n";

TEST(ProfileFileFailure, MissingFolder)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("gone/vistaro.ini").toStdString();
    ProfileFile file(path);
    expectWriteError(file, path);
}

TEST(ProfileFileFailure, RelativePathIsReportedInFull)
{
    ProfileFile file("no-such-folder-here/vistaro.ini");
    expectWriteError(file, QDir::currentPath().toStdString() + "/no-such-folder-here/vistaro.ini");
}

// A failing write (file size limit, which binds root too) keeps the old file whole.
TEST(ProfileFileFailure, FailedWriteKeepsOldFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("vistaro.ini").toStdString();
    std::ofstream(path) << kOld;

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    ProfileFile file(path);
    expectWriteError(file, path);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(contents(path), kOld);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vistaro.ini"});
}

TEST(ProfileFileFailure, ReadOnlyFolderKeepsOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    QTemporaryDir dir;
    const std::string path = dir.filePath("vistaro.ini").toStdString();
    std::ofstream(path) << kOld;
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    ProfileFile file(path);
    expectWriteError(file, path);
    chmod(dir.path().toLocal8Bit().constData(), 0755);
    EXPECT_EQ(contents(path), kOld);
}

} // namespace
