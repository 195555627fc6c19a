#pragma once

#include "FpsStats.h"

#include <QLocale>
#include <QString>

namespace vistaro {

// Fixed point with two decimals, like "%.2f" but rounding a half away from zero on the
// exact value of the double (59.125 -> 59.13, while 2.675, stored as 2.67499..., -> 2.67),
// never "-0.00", no grouping, and the locale's decimal separator.
QString FormatFixed2(double value, const QLocale &locale = QLocale());

// The three fps panel texts.
QString FpsCurrentText(const FpsReadout &r, const QLocale &locale = QLocale());
QString FpsAverageText(const FpsReadout &r, const QLocale &locale = QLocale());
QString FpsTenAverageText(const FpsReadout &r, const QLocale &locale = QLocale());

} // namespace vistaro
