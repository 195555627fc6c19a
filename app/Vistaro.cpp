// Vistaro: a viewer for VRML97 worlds. One instance per user; a second start hands
// its first argument to the running window and ends.
#include "Handoff.h"
#include "InstanceLock.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QSurfaceFormat>

#include <cstdio>
#include <cstring>

namespace {

const char HelpText[] =
    "Usage: vistaro [SCENE]\n"
    "       vistaro --help | --version\n"
    "\n"
    "Vistaro shows VRML97 worlds (.wrl, .wrz, .wrl.gz) and X3D worlds in the XML\n"
    "and classic encodings (.x3d, .x3dz, .x3dv, .x3dvz).\n"
    "\n"
    "SCENE is a path or URL of a world to open (file://, http:// and https:// URLs\n"
    "are accepted). Only the first argument is used.\n"
    "\n"
    "Only one Vistaro runs per user: when it runs already, a new start passes SCENE\n"
    "to the running window, which comes to the front and opens it, and then ends.\n"
    "\n"
    "The window's placement and the width of its side panel are kept in Vistaro.ini\n"
    "beside the executable.\n"
    "\n"
    "Options:\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Vistaro %s\n", VISTARO_VERSION);
        return 0;
    }

    // The first non-empty argument, as typed; an empty one is skipped like a blank.
    StartupOptions options;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') {
            options.hasArgument = true;
            options.firstArgument = QString::fromLocal8Bit(argv[i]);
            break;
        }
    }

    const QString runtime = InstanceLock::runtimeFolder();
    InstanceLock lock(runtime);
    if (lock.state() == InstanceLock::State::AlreadyRunning) {
        QCoreApplication app(argc, argv);
        SendHandoff(HandoffSocketPath(runtime), options.firstArgument);
        return 0;
    }
    if (lock.state() == InstanceLock::State::Failed)
        return 0;

    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistaro"));
    QApplication::setApplicationVersion(QStringLiteral(VISTARO_VERSION));
    QApplication::setStartDragDistance(5);

    options.handoffSocket = HandoffSocketPath(runtime);
    TForm1 *form = nullptr;
    try {
        form = new TForm1(options);
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), QString::fromUtf8(e.what()));
        return 1;
    }
    form->show();
    QApplication::exec();
    // The lock goes before the window: a start from now on becomes a first start.
    lock.release();
    delete form;
    return 0;
}
