#include "StatusPanels.h"

#include "Format.h"

#include <algorithm>
#include <cmath>

std::array<int, 3> StatusPanelWidths(const QFontMetrics &metrics, int padding, const QLocale &locale)
{
    static constexpr std::array<int, 3> designed = {100, 110, 150};
    // A two-digit rate with the widest digit: what a paced display shows.
    vistaro::FpsReadout r;
    r.Current = 88.88f;
    r.Average = 88.88;
    r.TenAverage = 88.88;
    const std::array<QString, 3> texts = {vistaro::FpsCurrentText(r, locale), vistaro::FpsAverageText(r, locale),
                                          vistaro::FpsTenAverageText(r, locale)};
    double factor = 1.0;
    for (int i = 0; i < 3; ++i)
        factor = std::max(factor, double(metrics.horizontalAdvance(texts[i]) + padding) / designed[i]);
    std::array<int, 3> widths;
    for (int i = 0; i < 3; ++i)
        widths[i] = int(std::ceil(designed[i] * factor));
    return widths;
}
