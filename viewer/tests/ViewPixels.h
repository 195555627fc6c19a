#pragma once
// What a view shows, for tests that look at its pixels.
#include "TCortona.h"

#include <QColor>
#include <QImage>

#include <cstdlib>

// The colour in the middle of the view's last frame.
inline QColor centreColour(TCortona &view)
{
    const QImage image = view.grabFramebuffer();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Each channel within `tolerance` of the other's.
inline bool nearColour(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
