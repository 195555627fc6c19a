// vistaro-info FILE...: prints one JSON line per world, in the order given; exit 1 when
// any could not be read. Worlds are summarised on all cores; a progress line goes to
// stderr when it is a terminal.
#include "WorldInfo.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThreadPool>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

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

    const int count = argc - 1;
    const int threads = count == 1 ? 1 : std::max(1, QThread::idealThreadCount());
    // At most this many summaries wait for an earlier world to be printed.
    const int window = 4 * threads;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, vistaro::info::Summary> done;
    int printed = 0, started = 0;

    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    auto startMore = [&] { // under the lock
        while (started < count && started < printed + window) {
            const int i = started++;
            pool.start([&, i] {
                vistaro::info::Summary s = vistaro::info::summarize(argv[i + 1]);
                std::lock_guard lock(mutex);
                done.emplace(i, std::move(s));
                changed.notify_one();
            });
        }
    };
    const bool terminal = isatty(STDERR_FILENO) && count > 1;
    QElapsedTimer clock;
    clock.start();
    bool all = true;
    std::unique_lock lock(mutex);
    startMore();
    while (printed < count) {
        changed.wait(lock, [&] { return done.count(printed) != 0; });
        while (done.count(printed)) {
            const vistaro::info::Summary s = std::move(done.at(printed));
            done.erase(printed++);
            all = all && s.ok;
            lock.unlock();
            if (terminal)
                std::fputs("\r\033[K", stderr);
            std::fwrite(s.json.data(), 1, s.json.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            if (terminal) {
                const double sec = double(clock.elapsed()) / 1000.0;
                std::fprintf(stderr, "[%d/%d] %.1f worlds/s", printed, count, sec > 0 ? printed / sec : 0.0);
                std::fflush(stderr);
            }
            lock.lock();
        }
        startMore();
    }
    lock.unlock();
    pool.waitForDone();
    if (terminal)
        std::fputs("\r\033[K", stderr);
    return all ? 0 : 1;
}
