#include "ElapsedText.h"

#include <QTime>

#include <cmath>
#include <cstdint>

namespace vistaro {

namespace {
constexpr std::int64_t msPerDay = 86400000;
}

double LocalTimeOfDay()
{
    return QTime::currentTime().msecsSinceStartOfDay() / double(msPerDay);
}

QString ElapsedText(double now, double sceneLoadTime)
{
    double ms = (now - sceneLoadTime) * double(msPerDay);
    if (!std::isfinite(ms))
        ms = 0.0;
    // llround is only defined inside int64; reducing by whole days first is exact
    // (fmod is) and leaves the rounding of the fractional part unchanged.
    if (std::fabs(ms) >= 9.0e18)
        ms = std::fmod(ms, double(msPerDay));
    std::int64_t t = std::llround(ms);
    if (t < 0)
        t = -t;
    t %= msPerDay;
    const std::int64_t minutesTotal = t / 60000;
    const std::int64_t rest = t % 60000;
    return QString::asprintf("Čas je %.2d:%.2d:%.2d.%.3d", int(minutesTotal / 60), int(minutesTotal % 60),
                             int(rest / 1000), int(rest % 1000));
}

} // namespace vistaro
