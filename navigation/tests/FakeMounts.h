#pragma once
// A small fake machine for the widget tests: "/" plus two volumes mounted on folders of a
// temporary directory, with the process's current folder on volume A.

#include "Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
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

// A widget on the fake machine with a log of its OnChange signals, each as the widget's
// state then; "(nested)" marks those that arrived inside a call made through during().
template <typename Widget, QString (Widget::*State)() const>
class WidgetOnFakeMounts : public testing::Test
{
protected:
    WidgetOnFakeMounts()
    {
        widget.setVolumes(fake.volumes);
        QObject::connect(&widget, &Widget::OnChange, [this] {
            seen << (widget.*State)() + (inCall ? " (nested)" : "");
        });
    }
    template <typename Call>
    void during(Call call)
    {
        inCall = true;
        call();
        inCall = false;
    }

    FakeMounts fake;
    Widget widget;
    QStringList seen;
    bool inCall = false;
};
