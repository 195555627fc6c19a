// Placement and side-panel width through Vistaro.ini beside the executable.
#include "FormFixture.h"

#include <QFile>
#include <QTextStream>

#include <unistd.h>

using WindowSettings = FormFixture;

namespace {
void WriteFile(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}
QString ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

TEST_F(WindowSettings, FirstRunUsesDesignedPlacementAndWritesAllFiveKeys)
{
    create();
    EXPECT_EQ(form->size(), QSize(804, 623));
    EXPECT_EQ(form->Panel1->width(), 180);
    form.reset(); // destruction saves
    EXPECT_EQ(ReadFile(settingsPath()),
              QStringLiteral("[Okno]\nVyska=623\nSirka=804\nVlevo=265\nNahore=111\nExplorer=180\n"));
}

TEST_F(WindowSettings, ReadingRulesAndOtherContentSurvive)
{
    WriteFile(settingsPath(), QStringLiteral("; mine\n[Other]\nx=1\n[okno]\nvyska=abc\nSIRKA=$320\n"
                                             "Vlevo=-20\nNahore=0x40\nExplorer=2147483648\n"));
    create();
    EXPECT_EQ(form->height(), 623); // garbage keeps the current value
    EXPECT_EQ(form->width(), 800);
    EXPECT_EQ(form->Panel1->width(), 180); // out of range gives the default
    form->Panel1->setFixedWidth(222);
    form.reset();
    const QString saved = ReadFile(settingsPath());
    EXPECT_TRUE(saved.startsWith(QStringLiteral("; mine\n[Other]\nx=1\n"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("Explorer=222")));
    EXPECT_TRUE(saved.contains(QStringLiteral("=800")));
    EXPECT_TRUE(saved.contains(QStringLiteral("=-20")));
}

TEST_F(WindowSettings, UnwritableFolderShowsTheErrorWithTheFullPath)
{
    StartupOptions o = options();
    o.appDir = appDir.path() + QStringLiteral("/missing/");
    create(o);
    QString caption;
    const QString text = TextOfModalBox([&] { form.reset(); }, &caption);
    EXPECT_EQ(caption, QStringLiteral("Vistaro"));
    EXPECT_EQ(text, QStringLiteral("Unable to write to ") + o.appDir + QStringLiteral("Vistaro.ini."));
}
