#include "MoviePlayer.h"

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
constexpr qint64 catchUpMs = 2000; // behind the world's clock by this much, a playing movie seeks
constexpr qint64 storeBudget = qint64(96) << 20;  // bytes of frames one movie may keep
constexpr qint64 storesBudget = qint64(384) << 20; // and all movies together
qint64 storedBytes = 0;                            // by all players (they live on the GUI thread)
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
            startScan();
        } else if (s == QMediaPlayer::EndOfMedia) {
            if (m_scanning) endScan(m_recording);
            else if (m_recording) m_storeComplete = true;
            m_recording = false;
        } else if (s == QMediaPlayer::InvalidMedia) {
            emit failed(m_player->errorString());
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &why) {
        emit failed(why);
    });
}

MoviePlayer::~MoviePlayer()
{
    m_player->stop();
    storedBytes -= m_storeBytes;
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
    image = image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
    if (m_recording) {
        // Played on from the start, the player's position is the frame's time (the
        // frames' own timestamps are not, after a seek).
        const qint64 at = m_player->position();
        if (m_store.empty() || at > m_store.back().ms) {
            if (m_storeBytes + image.sizeInBytes() > storeBudget || storedBytes + image.sizeInBytes() > storesBudget) {
                m_recording = false;
                m_overBudget = true;
                if (m_scanning) endScan(false);
            } else {
                m_storeBytes += image.sizeInBytes();
                storedBytes += image.sizeInBytes();
                m_store.push_back({at, image});
            }
        }
    }
    const bool first = !m_prerolled;
    m_prerolled = true;
    if (m_scanning && !first) return; // only the first frame shows while the store fills
    m_latest = image;
    m_fresh = true;
    m_shown = SIZE_MAX;
    if (m_stillPending) { // the frame a still seek played for
        m_stillPending = false;
        // Not from inside the sink's notification: the pipeline fails when it resumes.
        QMetaObject::invokeMethod(this, [this] {
            if (!m_playWanted) m_player->pause();
        }, Qt::QueuedConnection);
    }
    emit frameReady();
}

void MoviePlayer::seek(qint64 ms)
{
    m_recording = false;
    m_player->setPosition(ms);
}

void MoviePlayer::startScan()
{
    m_store.clear();
    storedBytes -= m_storeBytes;
    m_storeBytes = 0;
    m_shown = SIZE_MAX;
    m_scanning = m_recording = true;
    m_player->play();
}

void MoviePlayer::endScan(bool complete)
{
    m_scanning = false;
    m_storeComplete = complete;
    if (!complete && !m_playWanted) // out of budget: it stops where it is
        QMetaObject::invokeMethod(this, [this] {
            if (!m_playWanted && !m_scanning) m_player->pause();
        }, Qt::QueuedConnection);
}

bool MoviePlayer::showStored(qint64 ms)
{
    if (m_store.empty() || (!m_storeComplete && ms > m_store.back().ms)) return false;
    auto it = std::upper_bound(m_store.begin(), m_store.end(), ms, [](qint64 t, const Stored &s) { return t < s.ms; });
    const std::size_t i = it == m_store.begin() ? 0 : std::size_t(it - m_store.begin()) - 1;
    if (i != m_shown) {
        m_shown = i;
        m_latest = m_store[i].image;
        m_fresh = true;
        emit frameReady();
    }
    return true;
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
    const qint64 wanted = qint64(std::llround(position * 1000));
    m_playWanted = playing && rate > 0;
    // It plays from the store where it reaches: no seeks, which land only near the
    // frame asked for.
    if (showStored(wanted)) {
        if (!m_scanning && m_player->playbackState() == QMediaPlayer::PlayingState && !m_stillPending)
            m_player->pause();
        return;
    }
    if (m_scanning) {
        if (!m_playWanted) {
            showStored(wanted);
            return;
        }
        endScan(false); // started meanwhile: it plays for real from here
        m_recording = m_player->position() <= (m_store.empty() ? 0 : m_store.back().ms) + 100;
    }
    // A seek right at the end finds no frame before the end of the stream: the last
    // still is taken a little before it.
    const qint64 end = m_player->duration() > 0 ? m_player->duration() - endMarginMs : 0;
    const qint64 target = std::clamp<qint64>(wanted, 0, std::max<qint64>(end, 0));
    if (m_playWanted) {
        if (m_player->playbackRate() != rate) m_player->setPlaybackRate(rate);
        m_stillPending = false;
        // It seeks only to catch up from far behind (a seek lands only near its
        // target): a little behind it plays on, ahead it waits for the world.
        const qint64 at = m_player->position();
        if (m_player->playbackState() == QMediaPlayer::StoppedState) {
            if (m_player->mediaStatus() != QMediaPlayer::EndOfMedia || target < end) m_player->play();
        } else if (at > target + resyncMs) {
            m_player->pause();
        } else {
            if (target > at + catchUpMs) seek(target);
            if (m_player->playbackState() != QMediaPlayer::PlayingState) m_player->play();
        }
        m_seekTarget = target;
        return;
    }
    // Inactive, frozen, still (speed 0) or backwards: the frame at the world's position.
    if (m_player->playbackState() == QMediaPlayer::PlayingState && !m_stillPending) m_player->pause();
    if (showStored(wanted)) {
        m_seekTarget = target;
        return;
    }
    if (!m_storeComplete && !m_overBudget && !m_stillPending) {
        // A seek cut the store short: it is filled again from the start, silently.
        m_player->stop();
        startScan();
        return;
    }
    // Beyond the store a paused player does not show the frame it seeks to, so it plays
    // up to that frame.
    if (m_stillPending) return;
    if (m_seekTarget < 0 || std::abs(m_seekTarget - target) >= resyncMs) {
        m_seekTarget = target;
        if (std::abs(m_player->position() - target) >= stillMs) {
            seek(target);
            m_stillPending = true;
            m_player->play();
        }
    }
}
} // namespace vistaro::viewer
