#pragma once
// Widths of the three fixed status panels.
#include <QFontMetrics>
#include <QLocale>
#include <array>

// The designed widths (100, 110, 150) were drawn for a narrow 8-point bitmap font; ours
// sets the same texts wider. All three grow by one factor, the least that lets the
// longest read-out of each panel show whole, so their proportions stay as designed.
// `padding` is what the panel's frame and margins take from its width.
std::array<int, 3> StatusPanelWidths(const QFontMetrics &metrics, int padding,
                                     const QLocale &locale = QLocale());
