// The thumbnailer as a file manager runs it: install, read the entry's Exec line, fill
// in %s %i %o, run it without any display, look at the PNG.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Installed {
    QTemporaryDir prefix;
    QString exec; // the Exec line of the installed entry
    QString mimeTypes;
};

const Installed &installed()
{
    // A static object, not a leaked one, so that the installed tree (~140 MB) goes at exit.
    static Installed installation;
    static Installed *once = [] {
        Installed *i = &installation;
        QProcess install;
        install.start(QStringLiteral(CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--prefix"), i->prefix.path()});
        install.waitForFinished(120000);
        EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // A desktop-entry file: "Key=value" lines (not QSettings' INI: ';' is no comment here).
        QFile entry(i->prefix.filePath(QStringLiteral("share/thumbnailers/vistaro.thumbnailer")));
        EXPECT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        for (const QByteArray &line : entry.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                i->exec = QString::fromUtf8(line.mid(5));
            else if (line.startsWith("MimeType="))
                i->mimeTypes = QString::fromUtf8(line.mid(9));
        }
        return i;
    }();
    return *once;
}

// Runs the entry's command line on `input`; the exit code.
int thumbnail(const QString &input, const QString &output, int size)
{
    QStringList args = installed().exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &a : args) {
        if (a == QLatin1String("%s")) a = QString::number(size);
        else if (a == QLatin1String("%i")) a = input;
        else if (a == QLatin1String("%o")) a = output;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // file managers may call it with no X at all
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(args.takeFirst(), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString write(const QTemporaryDir &dir, const char *name, const QByteArray &text)
{
    QFile f(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return f.fileName();
}

} // namespace

TEST(ThumbnailerEntry, NamesEveryTypeOfOurMimeDescription)
{
    ASSERT_FALSE(installed().exec.isEmpty());
    EXPECT_TRUE(installed().exec.contains(QLatin1String("-s %s %i %o")));
    QFile mime(QStringLiteral(SOURCE_DIR "/data/vistaro-mime.xml"));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(mime.readAll());
    const QRegularExpression type(QStringLiteral(R"re(<(?:mime-type|alias) type="([^"]+)")re"));
    int declared = 0;
    for (const auto &m : type.globalMatch(xml)) {
        ++declared;
        EXPECT_TRUE(installed().mimeTypes.split(';').contains(m.captured(1))) << m.captured(1).toStdString();
    }
    EXPECT_GE(declared, 1);
}

TEST(ThumbnailerEntry, DrawsWorldsAndFailsOnWhatIsNoWorld)
{
    QTemporaryDir dir;
    const QString world = write(dir, "part.wrl", R"(#VRML V2.0 utf8
Transform { translation 40 10 0 children [
  Shape { appearance Appearance { material Material { diffuseColor 0.8 0.1 0.1 } } geometry Box { size 20 10 4 } }
  Transform { translation 0 8 0 children Shape { appearance Appearance { material Material { diffuseColor 0.1 0.3 0.9 } }
                                                 geometry Cylinder { radius 3 height 6 } } }
] }
)");
    for (const int size : {128, 256}) {
        const QString png = dir.filePath(QStringLiteral("part-%1.png").arg(size));
        ASSERT_EQ(thumbnail(world, png, size), 0);
        const QImage image(png);
        ASSERT_EQ(image.size(), QSize(size, size));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 20) << "blank picture at " << size;
    }

    const struct {
        const char *name;
        QString input;
    } failures[] = {
        {"missing file", dir.filePath(QStringLiteral("gone.wrl"))},
        {"not a world", write(dir, "notes.wrl", "just some text\n")},
        {"a folder", dir.path()},
    };
    for (const auto &f : failures) {
        const QString png = dir.filePath(QStringLiteral("fail.png"));
        EXPECT_NE(thumbnail(f.input, png, 128), 0) << f.name;
        EXPECT_FALSE(QFile::exists(png)) << f.name;
    }
}

TEST(ThumbnailerEntry, DrawsTheWorldAsLoadedWithoutRunningItsScripts)
{
    QTemporaryDir dir;
    const QString world = write(dir, "scripted.wrl", R"(#VRML V2.0 utf8
Shape { appearance Appearance { material DEF M Material { diffuseColor 0 0.8 0 } } geometry Box { size 4 4 4 } }
DEF S Script { eventOut SFColor c url "javascript: function initialize() { c = new SFColor(1, 0, 0); }" }
ROUTE S.c TO M.set_diffuseColor
)");
    const QString png = dir.filePath(QStringLiteral("scripted.png"));
    ASSERT_EQ(thumbnail(world, png, 64), 0);
    const QColor centre = QImage(png).pixelColor(32, 32);
    EXPECT_GT(centre.green(), 100);
    EXPECT_LT(centre.red(), 40) << "the script ran";
}
