#pragma once
// Mixes the playing sounds into one 16-bit stereo stream that an audio sink pulls:
// each voice is a decoded clip played at its pitch from a position, with a gain per ear.
#include <QIODevice>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vistaro::viewer {

// Decoded audio: interleaved stereo float samples at AudioMixer::rate.
using Pcm = std::vector<float>;

class AudioMixer : public QIODevice {
    Q_OBJECT
public:
    static constexpr int rate = 44100;

    struct Voice {
        std::shared_ptr<const Pcm> pcm;
        double frame = 0; // position in pcm, frames
        double step = 1;  // frames of pcm per output frame (the pitch; < 0 plays backwards)
        bool loop = false;
        float left = 0, right = 0;
    };

    explicit AudioMixer(QObject *parent = nullptr);

    // Starts or updates the voice `key`; its position is kept unless `seek`.
    void setVoice(const void *key, const Voice &v, bool seek);
    void removeVoice(const void *key);
    void clear();
    // Seconds into its clip the voice is at; negative when it does not play.
    double voicePosition(const void *key) const;
    std::size_t voiceCount() const;
    // The voice `key` as it plays now; false when it does not.
    bool voice(const void *key, Voice &out) const;
    // Paused: silence, and no voice moves on.
    void setPaused(bool paused);

    // Mixes `frames` stereo frames into out (2 * frames samples).
    void mix(qint16 *out, qint64 frames);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4 * 4096 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    mutable std::mutex m_mutex;
    std::map<const void *, Voice> m_voices;
    std::vector<float> m_acc;
    bool m_paused = false;
};

} // namespace vistaro::viewer
