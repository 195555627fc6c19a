#pragma once
// One MovieTexture's video: decoded by Qt Multimedia on its own threads, kept in step
// with the world's clock (the runtime's position for the movie), the latest frame
// handed to the renderer. Its sound is not played here: MediaPlayback mixes the audio
// track a Sound plays (MovieAudio). On loading it is played through once into a frame
// store (up to a memory budget): still frames and a movie played backwards come from
// there, since seeks in MPEG program streams land only near the frame asked for.
// Beyond the store it seeks.
#include <QImage>
#include <QObject>
#include <QUrl>

#include <memory>
#include <vector>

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

    // Called each frame: where the world's clock says the movie is.
    void sync(bool playing, double position, double rate);
    // The newest decoded frame not yet taken (null when none came since).
    QImage takeFrame();
    // The newest decoded frame, taken or not (null before the first).
    const QImage &latestFrame() const { return m_latest; }
    // Frames in the store and whether it holds the whole movie.
    std::size_t storedFrames() const { return m_store.size(); }
    bool storeComplete() const { return m_storeComplete; }

signals:
    void durationKnown(double seconds);
    void failed(const QString &why);
    void frameReady();

private:
    struct Stored {
        qint64 ms;
        QImage image;
    };
    void frame(const QVideoFrame &f);
    void seek(qint64 ms);
    void startScan(); // plays from where it is (the start) into an empty store
    void endScan(bool complete);
    // The stored frame for `ms`; false when the store does not reach that far.
    bool showStored(qint64 ms);
    QMediaPlayer *m_player;
    QVideoSink *m_sink;
    QBuffer *m_buffer = nullptr;
    QImage m_latest;
    bool m_fresh = false;
    bool m_loaded = false;
    bool m_prerolled = false; // the first frame came
    qint64 m_seekTarget = -1;
    bool m_playWanted = false;
    bool m_stillPending = false; // playing to show one frame, then pausing
    std::vector<Stored> m_store;
    qint64 m_storeBytes = 0;
    bool m_storeComplete = false;
    bool m_overBudget = false; // the movie does not fit: beyond the store it seeks
    bool m_recording = false; // playing on from the start: frames go to the store
    bool m_scanning = false;  // the silent play-through after loading
    std::size_t m_shown = SIZE_MAX; // the stored frame on show
};

} // namespace vistaro::viewer
