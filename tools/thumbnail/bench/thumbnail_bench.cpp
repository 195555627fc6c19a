// Process start to PNG, as a file manager pays it: runs vistaro-thumbnailer (beside
// this program's build) on each world several times and prints min and median.
// --cold gives every run empty shader caches (Mesa's and Qt's, under XDG_CACHE_HOME), as
// for a thumbnailer sandboxed away from the user's cache; otherwise the user's warm ones.
// Usage: vistaro_thumbnail_bench [--cold] [--runs N] [--size S] WORLD...
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 10, size = 256;
    bool cold = false;
    while (!args.isEmpty() && args.front() == QLatin1String("--cold")) {
        cold = true;
        args.removeFirst();
    }
    while (args.size() >= 2 && args.front().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        const int value = args.takeFirst().toInt();
        if (opt == QLatin1String("--runs")) runs = std::max(1, value);
        else if (opt == QLatin1String("--size")) size = std::max(1, value);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--cold] [--runs N] [--size S] WORLD...\n", argv[0]);
        return 2;
    }
    const QString tool = QStringLiteral(THUMBNAILER);
    QTemporaryDir out;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    int failures = 0;
    for (const QString &world : args) {
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            QProcess p;
            QTemporaryDir caches;
            if (cold)
                env.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
            p.setProcessEnvironment(env);
            QElapsedTimer t;
            t.start();
            p.start(tool, {QStringLiteral("-s"), QString::number(size), world, out.filePath(QStringLiteral("t.png"))});
            p.waitForFinished(60000);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            failures += p.exitCode() != 0;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s: min %.1f ms, median %.1f ms over %d %sruns\n", qPrintable(QDir(world).dirName()), ms.front(),
                    ms[ms.size() / 2], runs, cold ? "cold " : "");
    }
    return failures ? 1 : 0;
}
