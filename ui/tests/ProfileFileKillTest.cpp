// Writers killed at any moment of a rewrite leave one whole version of the file.
#include "ProfileFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string contents(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ProfileValues placement(int base)
{
    ProfileValues v;
    for (const char *key : {"Vyska", "Sirka", "Vlevo", "Nahore", "Explorer"})
        v.emplace_back(key, std::to_string(base++));
    return v;
}

std::string fileWith(int base)
{
    std::string text = "; mine\n[Okno]\n";
    for (const auto &[key, value] : placement(base))
        text += key + "=" + value + "\n";
    return text;
}

TEST(ProfileFileKill, EitherTheOldOrTheNewFiveValues)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("Vistaro.ini").toStdString();
    std::ofstream(path) << fileWith(100);
    std::mt19937 random(12345);
    for (int round = 0; round < 60; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProfileFile file(path);
            for (int i = 0;; ++i)
                file.writeStrings("Okno", placement(i % 2 ? 100 : 200));
        }
        usleep(useconds_t(random() % 20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = contents(path);
        EXPECT_TRUE(now == fileWith(100) || now == fileWith(200)) << "round " << round << ":\n" << now;
    }
    // The writers' leftovers go with the next write.
    ProfileFile(path).writeStrings("Okno", placement(300));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Vistaro.ini"});
    EXPECT_EQ(contents(path), fileWith(300));
}

} // namespace
