#include "MoviePlayer.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace vistaro::viewer {

namespace {
constexpr qint64 resyncMs = 250; // drift from the world's clock before a playing movie seeks
constexpr qint64 stillMs = 20;   // a still movie's frame this near the wanted one is kept
constexpr qint64 endMarginMs = 250;
} // namespace

MoviePlayer::MoviePlayer(QObject *parent)
    : QObject(parent), m_player(new QMediaPlayer(this)), m_sink(new QVideoSink(this))
{
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &MoviePlayer::frame);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (ms > 0) emit durationKnown(double(ms) / 1000.0);
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::LoadedMedia && !m_loaded) {
            m_loaded = true;
            // Paused, this player shows no frame: it plays up to the first one and stops there.
            m_stillPending = true;
            m_player->play();
        } else if (s == QMediaPlayer::InvalidMedia) {
            emit failed(m_player->errorString());
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &why) {
        emit failed(why);
    });
}

MoviePlayer::~MoviePlayer() { m_player->stop(); }

void MoviePlayer::enableAudio()
{
    if (m_audio) return;
    m_audio = new QAudioOutput(this);
    m_audio->setVolume(m_volume);
    m_player->setAudioOutput(m_audio);
}

void MoviePlayer::setVolume(float volume)
{
    m_volume = volume;
    if (m_audio) m_audio->setVolume(volume);
}

void MoviePlayer::openFile(const QString &path) { m_player->setSource(QUrl::fromLocalFile(path)); }

void MoviePlayer::openData(const QByteArray &data, const QUrl &name)
{
    m_buffer = new QBuffer(this);
    m_buffer->setData(data);
    m_buffer->open(QIODevice::ReadOnly);
    m_player->setSourceDevice(m_buffer, name);
}

void MoviePlayer::frame(const QVideoFrame &f)
{
    if (!f.isValid()) return;
    QImage image = f.toImage();
    if (image.isNull()) return;
    // The renderer's texture images start at the bottom row.
    m_latest = image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
    m_fresh = true;
    m_prerolled = true;
    if (m_stillPending) { // the frame a still seek played for
        m_stillPending = false;
        // Not from inside the sink's notification: the pipeline fails when it resumes.
        QMetaObject::invokeMethod(this, [this] {
            if (!m_playWanted) m_player->pause();
        }, Qt::QueuedConnection);
    }
    emit frameReady();
}

QImage MoviePlayer::takeFrame()
{
    if (!m_fresh) return {};
    m_fresh = false;
    return m_latest;
}

void MoviePlayer::sync(bool playing, double position, double rate)
{
    if (!m_loaded || !m_prerolled) return; // seeks before the first frame get lost
    // A seek right at the end finds no frame before the end of the stream: the last
    // still is taken a little before it.
    const qint64 end = m_player->duration() > 0 ? m_player->duration() - endMarginMs : 0;
    const qint64 target = std::clamp<qint64>(qint64(std::llround(position * 1000)), 0, std::max<qint64>(end, 0));
    m_playWanted = playing && rate > 0;
    if (playing && rate > 0) {
        if (m_player->playbackRate() != rate) m_player->setPlaybackRate(rate);
        m_stillPending = false;
        if (m_player->playbackState() != QMediaPlayer::PlayingState) {
            if (std::abs(m_player->position() - target) > resyncMs) m_player->setPosition(target);
            m_player->play();
        } else if (std::abs(m_player->position() - target) > resyncMs) {
            m_player->setPosition(target);
        }
        m_seekTarget = target; // on stopping, the frame on show is the right one
        return;
    }
    // Inactive, frozen, still (speed 0) or backwards: the frame at the world's position.
    // A paused player does not show the frame it seeks to, so it plays up to that frame.
    if (m_stillPending) return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState) m_player->pause();
    if (m_seekTarget < 0 || std::abs(m_seekTarget - target) >= resyncMs) {
        m_seekTarget = target;
        if (std::abs(m_player->position() - target) >= stillMs) {
            m_player->setPosition(target);
            m_stillPending = true;
            m_player->play();
        }
    }
}

} // namespace vistaro::viewer
