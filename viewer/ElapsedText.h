#pragma once

#include <QString>

namespace vistaro {

// The local wall-clock time of day as a fraction of a day (0 at midnight).
double LocalTimeOfDay();

// "Čas je HH:MM:SS.mmm" for the time since the scene was loaded; both arguments are
// fractions of a day as LocalTimeOfDay() returns them. The distance is taken modulo a
// day and without sign, so a load before midnight still reads sensibly after it.
QString ElapsedText(double now, double sceneLoadTime);

} // namespace vistaro
