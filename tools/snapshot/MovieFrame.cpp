#include "MovieFrame.h"

#include <QEventLoop>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace vistaro::snapshot {

namespace {
constexpr int timeoutMs = 15000;
}

QImage movieFrame(const QString &path, bool last, QString &why)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QEventLoop loop;
    QImage frame;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame &f) {
        QImage image = f.isValid() ? f.toImage() : QImage();
        if (image.isNull()) return;
        frame = image;
        if (!last) loop.quit();
    });
    // Seeks in MPEG program streams land only near the frame asked for: the last frame
    // is the one on show when the movie has played to its end.
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::LoadedMedia) player.play();
        else if (s == QMediaPlayer::EndOfMedia) loop.quit();
        else if (s == QMediaPlayer::InvalidMedia) {
            why = player.errorString();
            loop.quit();
        }
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error, const QString &e) {
        why = e;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, [&] {
        if (frame.isNull()) why = QStringLiteral("no frame within %1 s").arg(timeoutMs / 1000);
        loop.quit();
    });
    player.setSource(QUrl::fromLocalFile(path));
    loop.exec();
    player.stop();
    if (frame.isNull()) {
        if (why.isEmpty()) why = QStringLiteral("no frame");
        return {};
    }
    // The renderer's texture images start at the bottom row.
    return frame.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
}

} // namespace vistaro::snapshot
