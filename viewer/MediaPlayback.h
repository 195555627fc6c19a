#pragma once
// Plays a world's AudioClips through its Sound nodes: decodes each clip once (Qt
// Multimedia), tells the runtime the clip's length, and each frame sets the voices
// from the runtime's clocks and the spatial model at the viewer's place. Without an
// audio device the clips are still decoded, so the time behaviour goes on. Built into the media module (MediaHost).
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AudioMixer.h"
#include "MediaHost.h"
#include "vrml/Node.h"

class QAudioDecoder;
class QAudioSink;
class QBuffer;

#include "runtime/Runtime.h"

namespace vistaro::viewer {

class MoviePlayer;
class NetworkThread;

class MediaPlayback : public MediaHost {
    Q_OBJECT
public:
    explicit MediaPlayback(Report report, QObject *parent = nullptr);
    ~MediaPlayback() override;

    void setRuntime(std::shared_ptr<runtime::Runtime> rt) override;
    void update(bool running) override;
    void setNetwork(std::shared_ptr<NetworkThread> network) override { m_network = std::move(network); }
    void setMuted(bool muted) override;
    bool muted() const { return m_muted; }
    void setVolume(float volume) override;

    // False when no audio device was found (sounds are mixed and not heard).
    bool outputAvailable() const { return m_sink != nullptr; }
    const AudioMixer &mixer() const { return *m_mixer; }
    // A movie's decoded audio track once it is there (null: not yet, none, or no Sound plays it).
    std::shared_ptr<const Pcm> movieSound(const vrml::Node &movie) const;
    std::vector<std::pair<const void *, QImage>> takeFrames() override;
    std::vector<std::pair<const void *, QImage>> currentFrames() const override;

private:
    struct Clip {
        vrml::NodePtr node;
        std::vector<std::string> urls; // resolved, allowed
        std::size_t next = 0;
        QAudioDecoder *decoder = nullptr;
        QBuffer *buffer = nullptr;
        std::shared_ptr<Pcm> pcm;
        std::shared_ptr<const Pcm> ready;
        int serial = 0; // a fetch answers only the clip that asked
    };
    struct Movie {
        std::vector<std::string> urls;
        std::size_t next = 0;
        MoviePlayer *player = nullptr;
        bool audible = false; // a Sound plays its audio track
        // Its audio track, decoded apart from the player and mixed like a clip's.
        std::shared_ptr<const Pcm> sound;
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        int serial = 0;
        ~Movie() { *cancel = true; }
    };
    std::vector<std::string> allowedUrls(const runtime::Runtime::MediaInfo &m, const std::string &worldUrl);
    void fetch(const std::string &url, std::function<void(bool, const QByteArray &, const QString &)> done);
    void startMovie(const vrml::NodePtr &node, std::vector<std::string> urls, bool audible);
    void openMovie(const vrml::NodePtr &node, Movie &movie);
    // Decodes the file at `path` (or `data` written to a file first) into movie.sound.
    void decodeMovieSound(const vrml::Node *node, Movie &movie, const std::string &url, const QString &path,
                          const QByteArray &data = {});
    void startClips();
    // The clip or movie's url changed: the old media stops, the new one is decoded.
    void restart(const vrml::Node *node);
    void tryNext(Clip &c);
    void decodeFrom(Clip &c, const QString &what);
    void finished(Clip &c);
    void openOutput();

    Report m_report;
    std::weak_ptr<runtime::Runtime> m_runtime;
    std::map<const vrml::Node *, std::unique_ptr<Clip>> m_clips;
    std::map<const vrml::Node *, std::unique_ptr<Movie>> m_movies;
    AudioMixer *m_mixer;
    QAudioSink *m_sink = nullptr;
    bool m_outputTried = false;
    QString m_noOutput; // why there is no sink
    bool m_noOutputReported = false;
    // Clips and movies taken up, with the url field they were taken up with (a new one
    // starts them again).
    std::map<const vrml::Node *, std::vector<std::string>> m_started;
    bool m_muted = false;
    float m_volume = 1;
    std::shared_ptr<NetworkThread> m_network;
    int m_generation = 0;
    int m_serial = 0;
};

} // namespace vistaro::viewer
