// Vistaro: a viewer for VRML97 worlds. One instance per user; a second start hands
// its first argument to the running window and ends.
#include "Handoff.h"
#include "InstanceLock.h"
#include "SceneText.h"
#include "TCortona.h"
#include "Unit1.h"
#include "ViewerTrace.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// How long a second start tries to hand over before it reports failure.
constexpr std::chrono::seconds HandoffBound{10};
constexpr std::chrono::milliseconds RetryPause{15};

int SignalWriteEnd = -1;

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
    "When the running window does not take SCENE within 10 seconds, the start says so\n"
    "and exits with status 1; status 2 means no private runtime folder could be used\n"
    "($XDG_RUNTIME_DIR, or runtime-<uid> in the temporary folder).\n"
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
    vistaro::viewer::trace(QStringLiteral("main"));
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

    QString problem;
    const QString runtime = InstanceLock::runtimeFolder(&problem);
    if (runtime.isEmpty()) {
        std::fprintf(stderr, "vistaro: %s\n", qPrintable(problem));
        return 2;
    }
    const QString socketPath = HandoffSocketPath(runtime);
    InstanceLock lock(runtime);
    // A running instance may be still starting (not listening yet) or closing (gone
    // before it took our text); keep trying, as a sender or as the next first start.
    const auto deadline = std::chrono::steady_clock::now() + HandoffBound;
    while (lock.state() == InstanceLock::State::AlreadyRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const HandoffResult sent = SendHandoff(socketPath, options.firstArgument, int(std::max<long long>(1, left.count())));
        if (sent == HandoffResult::Delivered)
            return 0;
        if (sent == HandoffResult::TimedOut || std::chrono::steady_clock::now() + RetryPause >= deadline) {
            std::fprintf(stderr, "vistaro: the running Vistaro did not take \"%s\" within %d s%s\n",
                         qPrintable(options.firstArgument), int(HandoffBound.count()),
                         sent == HandoffResult::TimedOut ? "" : " (it does not listen)");
            return 1;
        }
        std::this_thread::sleep_for(RetryPause);
        lock.retry();
    }
    if (lock.state() == InstanceLock::State::Failed) {
        std::fprintf(stderr, "vistaro: %s\n", qPrintable(lock.error()));
        return 2;
    }
    // Listen before anything else: a start from now on hands over to us and waits for
    // nothing but the acknowledgement.
    HandoffListener listener(socketPath);
    if (!listener.listening())
        std::fprintf(stderr, "vistaro: %s: %s; later starts cannot hand over to this window\n",
                     qPrintable(socketPath), qPrintable(listener.error()));

    // The view draws only into framebuffers of its own, so its context needs no X window
    // surface: through EGL it is ready 20-40 ms sooner than through GLX on Mesa. Qt falls
    // back to GLX where EGL cannot start; a value the user set wins.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QApplication app(argc, argv);
    vistaro::viewer::trace(QStringLiteral("application"));
    // Loading the OpenGL driver (the longest wait of the start) and reading the font
    // configuration run beside the window's creation. The view shows its first frame
    // once its context is there, without holding up the window.
    TCortona::startContextEarly();
    // The world loads while the window is built; the viewer takes the load over when
    // the window opens the argument (the same text OpenScene gives it).
    if (options.hasArgument)
        TCortona::startEarly(RemoveFileScheme(options.firstArgument));
    std::unique_ptr<QThread> fontWarmUp(QThread::create([] { QFontDatabase::families(); }));
    fontWarmUp->start();
    QApplication::setApplicationName(QStringLiteral("Vistaro"));
    QApplication::setApplicationVersion(QStringLiteral(VISTARO_VERSION));
    QApplication::setStartDragDistance(5);

    options.handoff = &listener;
    TForm1 *form = nullptr;
    try {
        form = new TForm1(options);
    } catch (const std::exception &e) {
        listener.close();
        fontWarmUp->wait();
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), QString::fromUtf8(e.what()));
        return 1;
    }
    vistaro::viewer::trace(QStringLiteral("window built"));
    form->show();
    vistaro::viewer::trace(QStringLiteral("show returned"));
    fontWarmUp->wait();
    vistaro::viewer::trace(QStringLiteral("window shown"));
    // A termination request (logout, kill) ends the program the way closing the window does.
    int signalPipe[2];
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        SignalWriteEnd = signalPipe[1];
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
        struct sigaction action {};
        action.sa_handler = [](int) { (void)!::write(SignalWriteEnd, "q", 1); };
        sigemptyset(&action.sa_mask);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &action, nullptr);
    }
    QApplication::exec();
    // The socket goes before the lock, so that it is never a newer instance's socket that
    // goes; the lock goes before the window: a start from now on becomes a first start.
    listener.close();
    lock.release();
    delete form;
    return 0;
}
