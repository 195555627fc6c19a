#pragma once
// What the view asks of a world's sounds and movies. The player (MediaPlayback, on Qt
// Multimedia and GStreamer) lives in a module of its own, loaded the first time a world
// has an AudioClip or a MovieTexture: most worlds have neither, and mapping those
// libraries is a good part of the program's start.
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vistaro::runtime {
class Runtime;
}

namespace vistaro::viewer {

class NetworkThread;

class MediaHost : public QObject {
    Q_OBJECT
public:
    enum class Severity { Error, Warning, Info };
    using Report = std::function<void(Severity, const QString &)>;
    using Factory = MediaHost *(*)(Report report, QObject *parent);

    using QObject::QObject;

    // The world's runtime (null: none); its clips start decoding.
    virtual void setRuntime(std::shared_ptr<runtime::Runtime> rt) = 0;
    // Once per frame after the runtime advanced; `running`: the world clock runs (not frozen).
    virtual void update(bool running) = 0;
    // The http(s) thread media fetches go through (default: one of its own).
    virtual void setNetwork(std::shared_ptr<NetworkThread> network) = 0;
    virtual void setMuted(bool muted) = 0;
    // Master gain 0..1.
    virtual void setVolume(float volume) = 0;
    // Movie frames decoded since the last call, by MovieTexture node (Renderer::setTextureFrame).
    virtual std::vector<std::pair<const void *, QImage>> takeFrames() = 0;
    // Every movie's newest frame, taken or not: for a renderer that lost them (a new prepare).
    virtual std::vector<std::pair<const void *, QImage>> currentFrames() const = 0;

    // A new player, the module loaded on the first call; null with the reason when it
    // cannot be loaded.
    static std::unique_ptr<MediaHost> create(Report report, QObject *parent, QString *error);
    // The player's maker: the module registers it as it loads (as do programs linking it).
    static void setFactory(Factory factory);

signals:
    // A clip's length became known (the world can start it).
    void clipReady();
    // A movie frame waits in takeFrames().
    void frameReady();
};

// SoundVolume as the viewer's setting stores it: 0 (the stored value) means not set,
// full volume; otherwise clamped to 0..1.
float masterVolume(float soundVolume);

} // namespace vistaro::viewer
