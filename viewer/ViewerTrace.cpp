/*
 * Writes time-stamped messages to stderr when the environment asks for them.
 */
#include "ViewerTrace.h"

#include <QtGlobal>

#include <cstdio>
#include <ctime>

namespace vistaro::viewer {

bool tracing()
{
    // Read once, at the first call; changing the variable later has no effect.
    static const bool on = qEnvironmentVariableIntValue("VISTARO_TRACE") == 1;
    return on;
}

void trace(const QString &message)
{
    if (!tracing())
        return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "[vistaro %.3f] %s\n", double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6, qPrintable(message));
}

} // namespace vistaro::viewer
