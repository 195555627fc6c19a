#include "ViewerTrace.h"

#include <QtGlobal>

#include <cstdio>

namespace vistaro::viewer {

bool tracing()
{
    static const bool on = qEnvironmentVariableIntValue("VISTARO_TRACE") == 1;
    return on;
}

void trace(const QString &message)
{
    if (tracing())
        std::fprintf(stderr, "[vistaro] %s\n", qPrintable(message));
}

} // namespace vistaro::viewer
