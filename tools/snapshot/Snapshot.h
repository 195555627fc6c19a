#pragma once
// vistaro-snapshot: renders a world to an image file without showing a window.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace vistaro::snapshot {

struct Request {
    QString world;
    QString output;
    QSize size{640, 480};
    int viewpoint = 1;      // 1-based; 0 = the default view even when the world has viewpoints
    // The default view, as the window's first view of a world without a Viewpoint, steps back
    // until the whole world shows; this keeps the standard's 0 0 10 instead (as other browsers).
    bool standardCamera = false;
    int antialiasing = 0;   // samples
    double time = 0;        // seconds of simulated world time before the picture
    QColor background{0xC0, 0xDC, 0xC0}; // where the world has no Background node
};

// Parses the command line (without the program name); false with a message on bad usage.
bool parseArguments(const QStringList &args, Request &request, QString &error);
QString usage();

// Reads, prepares and renders; false with the reason (warnings go to `log`).
bool renderWorld(const Request &request, QImage &image, QString &error, QStringList &log);

} // namespace vistaro::snapshot
