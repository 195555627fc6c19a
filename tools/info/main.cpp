// vistaro-info FILE...: prints one JSON line per world; exit 1 when any could not be read.
#include "WorldInfo.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vistaro-info FILE...\n");
        return 2;
    }
    // Fonts for Text need a GUI application but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bool all = true;
    for (int i = 1; i < argc; ++i) {
        vistaro::info::Summary s = vistaro::info::summarize(argv[i]);
        std::fwrite(s.json.data(), 1, s.json.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        all = all && s.ok;
    }
    return all ? 0 : 1;
}
