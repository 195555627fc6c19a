#pragma once
// A small fake machine for the widget tests: "/" plus two volumes mounted on folders of a
// temporary directory, with the process's current folder on volume A.

#include "Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

// Readable QStrings in test failure messages.
inline std::ostream &operator<<(std::ostream &out, const QString &text)
{
    return out << text.toStdString();
}

struct FakeMounts
{
    FakeMounts()
        : savedCwd(QDir::currentPath())
        , top(QFileInfo(tmp.path()).canonicalFilePath())
        , a(top + "/a")
        , b(top + "/b")
    {
        for (const char *folder : {"a/start/beta", "a/start/Alpha", "a/start/gamma",
                                   "a/start/.hidden", "b/scenes"})
            QDir(top).mkpath(folder);
        QFile(a + "/start/f.wrl").open(QIODevice::WriteOnly);
        mounts = {{"/", "/dev/sda1", "ext4", "", false},
                  {a, "/dev/sdb1", "vfat", "STICK", true},
                  {b, "server:/export", "nfs", "", false}};
        volumes = std::make_shared<Volumes>([this] { return mounts; });
        QDir::setCurrent(a + "/start");
    }
    ~FakeMounts() { QDir::setCurrent(savedCwd); }

    QString savedCwd;
    QTemporaryDir tmp;
    QString top, a, b;
    std::vector<MountEntry> mounts;
    std::shared_ptr<Volumes> volumes;
};

template <typename Call>
void ExpectError(Call call, const QString &message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message.toStdString();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromStdString(e.what()), message);
    }
}
