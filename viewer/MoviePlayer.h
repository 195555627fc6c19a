#pragma once
// One MovieTexture's video: decoded by Qt Multimedia on its own threads, kept in step
// with the world's clock (the runtime's position for the movie), the latest frame
// handed to the renderer. Paused, inactive or played backwards, it seeks frame by frame.
#include <QImage>
#include <QObject>
#include <QUrl>

#include <memory>

class QAudioOutput;
class QBuffer;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace vistaro::viewer {

class MoviePlayer : public QObject {
    Q_OBJECT
public:
    explicit MoviePlayer(QObject *parent = nullptr);
    ~MoviePlayer() override;

    void openFile(const QString &path);
    void openData(const QByteArray &data, const QUrl &name); // fetched over the network

    // Plays the audio track on the default device (a Sound uses the movie as its source).
    void enableAudio();
    void setVolume(float volume);
    float volume() const { return m_volume; }
    // Called each frame: where the world's clock says the movie is.
    void sync(bool playing, double position, double rate);
    // The newest decoded frame not yet taken (null when none came since).
    QImage takeFrame();

signals:
    void durationKnown(double seconds);
    void failed(const QString &why);
    void frameReady();

private:
    void frame(const QVideoFrame &f);
    QMediaPlayer *m_player;
    QAudioOutput *m_audio = nullptr;
    float m_volume = 0;
    QVideoSink *m_sink;
    QBuffer *m_buffer = nullptr;
    QImage m_latest;
    bool m_fresh = false;
    bool m_loaded = false;
    bool m_prerolled = false; // the first frame came
    qint64 m_seekTarget = -1;
    bool m_playWanted = false;
    bool m_stillPending = false; // playing to show one frame, then pausing
};

} // namespace vistaro::viewer
