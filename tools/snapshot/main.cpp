/*
 * Draws VRML worlds into picture files from the command line. The arguments become one Request,
 * and its outDir decides the route: empty means a single world through renderWorld, otherwise the
 * whole list goes through runBatch. In a batch, pool threads stage the worlds and pass them
 * through a mutex-guarded queue to the main thread, which alone uses the renderer. The exit code
 * is 1 if the arguments are bad or any picture fails.
 */
#include "HeadlessPlatform.h"
#include "MovieFrame.h"
#include "Snapshot.h"
#include "render/OffscreenRenderer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

using namespace vistaro::snapshot;

// Many worlds in one process: reading and preparing on all cores, drawing here on one
// context in the order the worlds become ready; a bad world is reported and skipped.
int runBatch(const Request &base)
{
    // outputs[i] belongs to worlds[i]; fixing the names beforehand keeps them independent of the
    // order in which worlds finish.
    const QStringList outputs = outputNames(base.outDir, base.worlds);
    if (!QDir().mkpath(base.outDir)) {
        std::fprintf(stderr, "vistaro-snapshot: cannot make %s\n", qPrintable(base.outDir));
        return 1;
    }
    // One worker's result, good or bad. Results arrive out of order, so index leads back to the
    // world and its output name.
    struct Ready {
        int index = 0;
        bool ok = false;
        Staged staged;
        QString error;
        QStringList log;
    };
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::deque<Ready> ready;

    // One core is left for drawing, but at least one worker remains: 8 cores give 7 threads and 14
    // permits, a single core gives 1 and 2.
    const int threads = std::max(1, QThread::idealThreadCount() - 1);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    QSemaphore inFlight(2 * threads); // staged worlds waiting to be drawn hold memory
    const int count = int(base.worlds.size());
    for (int i = 0; i < count; ++i)
        pool.start([&, i] {
            // The worker takes the permit and the main thread returns it once the world is dealt
            // with, so at most 2 * threads worlds are staged or waiting at a time.
            inFlight.acquire();
            Ready r;
            r.index = i;
            Request one = base;
            one.world = base.worlds[i];
            r.ok = stageWorld(one, r.staged, r.error, r.log);
            std::lock_guard lock(mutex);
            ready.push_back(std::move(r));
            readyChanged.notify_one();
        });

    const bool terminal = isatty(STDERR_FILENO);
    vistaro::render::OffscreenRenderer renderer;
    QString error;
    if (!renderer.create(base.size, &error)) {
        std::fprintf(stderr, "vistaro-snapshot: %s\n", qPrintable(error));
        pool.clear();
        // Tasks already started may be blocked in acquire. Each needs one permit, so count is
        // enough to let them finish; otherwise waitForDone would hang.
        inFlight.release(count);
        pool.waitForDone();
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    // Counts results, not indexes: failed worlds are queued too, so count rounds empty the queue.
    for (int done = 1; done <= count; ++done) {
        Ready r;
        {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&] { return !ready.empty(); });
            r = std::move(ready.front());
            ready.pop_front();
        }
        const QString &world = base.worlds[r.index];
        bool ok = r.ok;
        if (ok) {
            const QImage image = drawStaged(renderer, base, r.staged, r.log);
            // Frees the world before the PNG is encoded and before its permit admits another.
            r.staged = {};
            if (!image.save(outputs[r.index], "PNG")) {
                ok = false;
                r.error = QStringLiteral("cannot write %1").arg(outputs[r.index]);
            }
        }
        inFlight.release();
        if (!ok) {
            ++failures;
            std::fprintf(stderr, "%svistaro-snapshot: %s: %s\n", terminal ? "\r\033[K" : "", qPrintable(world),
                         qPrintable(r.error));
        }
        if (terminal) {
            const double s = double(clock.elapsed()) / 1000.0;
            std::fprintf(stderr, "\r\033[K[%d/%d] %.1f worlds/s  %s", done, count, s > 0 ? done / s : 0.0,
                         qPrintable(QFileInfo(world).fileName()));
            std::fflush(stderr);
        }
    }
    // The last worker may still be leaving its lambda, which refers to the mutex, queue and
    // semaphore of this function.
    pool.waitForDone();
    const double s = double(clock.elapsed()) / 1000.0;
    std::fprintf(stderr, "%s%d pictures, %d failed, %.1f s (%.1f worlds/s)\n", terminal ? "\r\033[K" : "",
                 count - failures, failures, s, s > 0 ? count / s : 0.0);
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Sets the zero of the trace clock.
    tracePhase("started");
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains("--help") || args.contains("-h")) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    Request request;
    QString error;
    if (!parseArguments(args, request, error)) {
        std::fprintf(stderr, "vistaro-snapshot: %s\n%s", qPrintable(error), qPrintable(usage()));
        return 1;
    }
    request.movieFrame = vistaro::snapshot::movieFrame;
    // Must come before QGuiApplication, whose constructor loads the platform.
    vistaro::headless::selectPlatform(); // no display server needed
    QGuiApplication app(argc, argv);
    if (!request.outDir.isEmpty())
        return runBatch(request);
    QImage image;
    QStringList log;
    const bool ok = renderWorld(request, image, error, log);
    for (const QString &line : log) std::fprintf(stderr, "%s\n", qPrintable(line));
    if (!ok) {
        std::fprintf(stderr, "vistaro-snapshot: %s\n", qPrintable(error));
        return 1;
    }
    if (!image.save(request.output)) {
        std::fprintf(stderr, "vistaro-snapshot: cannot write %s\n", qPrintable(request.output));
        return 1;
    }
    tracePhase("written");
    return 0;
}
