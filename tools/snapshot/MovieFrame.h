#pragma once
// A MovieTexture's still for a picture: the movie's first frame, or its last for a
// negative speed, decoded by Qt Multimedia. Kept apart from the snapshot library so that
// programs that show no movies (the thumbnailer) do not load the media library.
#include <QImage>
#include <QString>

namespace vistaro::snapshot {

// Null (and why) when the movie cannot be decoded. Runs an event loop: GUI thread only.
QImage movieFrame(const QString &path, bool last, QString &why);

} // namespace vistaro::snapshot
