// Placement and side-panel width through Vistaro.ini beside the executable.
#include "FormFixture.h"

#include <QFile>
#include <QScreen>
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
                                             "Vlevo=20\nNahore=0x40\nExplorer=2147483648\n"));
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
    EXPECT_TRUE(saved.contains(QStringLiteral("Nahore=64")));
}

// Whatever the file says, the window comes up within the free area of a screen, and the
// side panel within the window.
TEST_F(WindowSettings, StoredPlacementIsKeptWithinTheScreen)
{
    struct Case {
        const char *values;
    } cases[] = {
        {"Vyska=2147483647\nSirka=2147483647\nExplorer=2147483647"},
        {"Vyska=-2147483648\nSirka=0\nVlevo=-2147483648\nNahore=2147483647"},
        {"Vlevo=-20\nNahore=-5"},
        {"Vlevo=100000\nNahore=-100000\nExplorer=-7"},
    };
    for (const Case &c : cases) {
        WriteFile(settingsPath(), QStringLiteral("[Okno]\n") + QLatin1String(c.values) + QLatin1Char('\n'));
        create();
        const QRect area = form->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(form->geometry())) << c.values << ": window at "
            << form->geometry().x() << "," << form->geometry().y() << " " << form->width() << "x" << form->height();
        EXPECT_GE(form->Panel1->width(), 0) << c.values;
        EXPECT_LT(form->Panel1->width(), form->width()) << c.values;
        form.reset();
    }
    // A placement that fits is taken as it is.
    WriteFile(settingsPath(), QStringLiteral("[Okno]\nVyska=400\nSirka=500\nVlevo=30\nNahore=40\nExplorer=150\n"));
    create();
    EXPECT_EQ(form->geometry(), QRect(30, 40, 500, 400));
    EXPECT_EQ(form->Panel1->width(), 150);
}

TEST(KeptOnScreen, MovesAndShrinksIntoTheArea)
{
    const QRect area(100, 50, 1000, 800);
    struct Case {
        std::int32_t left, top, width, height;
        QRect expected;
    } cases[] = {
        {200, 100, 300, 200, QRect(200, 100, 300, 200)},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, QRect(100, 50, 1000, 800)},
        {INT32_MIN, INT32_MIN, 0, -5, QRect(100, 50, 1, 1)},
        {1000, 700, 300, 200, QRect(800, 650, 300, 200)},
        {-20, 60, 300, 200, QRect(100, 60, 300, 200)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeptOnScreen(c.left, c.top, c.width, c.height, area), c.expected) << c.left << "," << c.top;
    EXPECT_EQ(KeptOnScreen(-20, 5, 7, 9, QRect()), QRect(-20, 5, 7, 9)) << "no screen: as stored";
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
