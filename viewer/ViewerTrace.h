#pragma once
// Phase timings on stderr when VISTARO_TRACE=1. Each line starts with the monotonic
// clock in milliseconds (CLOCK_MONOTONIC, as X servers stamp input events), so that a
// driver outside the process can time from its own actions to what the window did.
#include <QString>

namespace vistaro::viewer {

bool tracing();
void trace(const QString &message);

} // namespace vistaro::viewer
