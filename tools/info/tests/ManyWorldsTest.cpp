// Many worlds in one run: one line each in the order given, bad ones reported in
// their place, the exit status telling that some failed.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(InfoManyWorlds, OneLineEachInOrderPastBadWorlds)
{
    QTemporaryDir dir;
    QStringList args;
    for (int i = 0; i < 40; ++i) {
        const QString path = dir.filePath(QStringLiteral("w%1.wrl").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Worlds of different sizes finish out of order on several threads.
        QByteArray text = "#VRML V2.0 utf8\n";
        for (int k = 0; k < (i % 7) * 300 + 1; ++k) text += "Shape { geometry Box {} }\n";
        f.write(i == 13 ? QByteArray("not a world\n") : text);
        args << path;
    }
    args.insert(20, dir.filePath(QStringLiteral("missing.wrl")));

    QProcess p;
    p.start(QStringLiteral(INFO_TOOL), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), args.size());
    for (int i = 0; i < int(args.size()); ++i) {
        EXPECT_TRUE(lines[i].contains(QFileInfo(args[i]).fileName().toUtf8())) << i << ": " << lines[i].toStdString();
        const bool bad = args[i].endsWith("w13.wrl") || args[i].endsWith("missing.wrl");
        EXPECT_EQ(lines[i].contains("\"ok\":false"), bad) << lines[i].toStdString();
    }
    EXPECT_FALSE(p.readAllStandardError().contains('\r')) << "no progress line into a pipe";
}
