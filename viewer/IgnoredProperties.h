#pragma once
// The control's properties this viewer accepts and keeps, to be read back as written,
// but that change nothing here (each says why in TCortona.h).
#include <QColor>
#include <QString>

namespace vistaro::viewer {

struct IgnoredProperties {
    int navigationBar = 1;
    bool showFps = true;
    bool showRenderingTime = true;
    bool waitForAllResources = false;
    QString rendererName;
    int colliderMode = 0;
    bool showLogo = true;
    bool loadDroppedScene = true;
    int appearance = 0;
    int rendererOptimization = 0;
    QString skin;
    QString navigationStyle;
    int inputDevices = 7;
    int rendererMaxTextureSize = 0;
    bool oldStyleProtos = false;
    bool pixelBufferAccess = false;
    QColor gradientBackColor;
    int alphaSortMode = 1;
};

} // namespace vistaro::viewer
