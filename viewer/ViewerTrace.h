#pragma once
// Phase timings on stderr when VISTARO_TRACE=1.
#include <QString>

namespace vistaro::viewer {

bool tracing();
void trace(const QString &message);

} // namespace vistaro::viewer
