#include "AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vistaro::viewer {

AudioMixer::AudioMixer(QObject *parent) : QIODevice(parent) {}

void AudioMixer::setVoice(const void *key, const Voice &v, bool seek)
{
    std::lock_guard lock(m_mutex);
    auto it = m_voices.find(key);
    if (it == m_voices.end() || seek || it->second.pcm != v.pcm) {
        m_voices[key] = v;
        return;
    }
    Voice &cur = it->second;
    cur.step = v.step;
    cur.loop = v.loop;
    cur.left = v.left;
    cur.right = v.right;
}

void AudioMixer::removeVoice(const void *key)
{
    std::lock_guard lock(m_mutex);
    m_voices.erase(key);
}

void AudioMixer::clear()
{
    std::lock_guard lock(m_mutex);
    m_voices.clear();
}

double AudioMixer::voicePosition(const void *key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_voices.find(key);
    return it == m_voices.end() ? -1 : it->second.frame / rate;
}

std::size_t AudioMixer::voiceCount() const
{
    std::lock_guard lock(m_mutex);
    return m_voices.size();
}

bool AudioMixer::voice(const void *key, Voice &out) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_voices.find(key);
    if (it == m_voices.end()) return false;
    out = it->second;
    return true;
}

void AudioMixer::setPaused(bool paused)
{
    std::lock_guard lock(m_mutex);
    m_paused = paused;
}

void AudioMixer::mix(qint16 *out, qint64 frames)
{
    std::lock_guard lock(m_mutex);
    m_acc.assign(std::size_t(2 * frames), 0.f);
    if (!m_paused) {
        for (auto &[key, v] : m_voices) {
            if (!v.pcm) continue;
            const Pcm &p = *v.pcm;
            const double length = double(p.size() / 2);
            if (length < 1) continue;
            if (v.step < 0 && v.frame > length - 1) v.frame = length - 1; // backwards from the last frame
            for (qint64 i = 0; i < frames; ++i) {
                if (v.frame >= length || v.frame < 0) {
                    if (!v.loop) break;
                    v.frame = std::fmod(v.frame, length);
                    if (v.frame < 0) v.frame += length;
                }
                // Linear interpolation between neighbouring frames for pitches other than 1.
                const std::size_t f0 = std::size_t(v.frame);
                const std::size_t f1 = f0 + 1 < std::size_t(length) ? f0 + 1 : (v.loop ? 0 : f0);
                const float t = float(v.frame - double(f0));
                const float l = p[2 * f0] + (p[2 * f1] - p[2 * f0]) * t;
                const float r = p[2 * f0 + 1] + (p[2 * f1 + 1] - p[2 * f0 + 1]) * t;
                m_acc[std::size_t(2 * i)] += l * v.left;
                m_acc[std::size_t(2 * i + 1)] += r * v.right;
                v.frame += v.step;
            }
        }
    }
    for (std::size_t i = 0; i < m_acc.size(); ++i)
        out[i] = qint16(std::lround(std::clamp(m_acc[i], -1.f, 1.f) * 32767.f));
}

qint64 AudioMixer::readData(char *data, qint64 maxlen)
{
    const qint64 frames = maxlen / 4;
    if (frames <= 0) return 0;
    std::vector<qint16> buf(std::size_t(2 * frames));
    mix(buf.data(), frames);
    std::memcpy(data, buf.data(), std::size_t(frames * 4));
    return frames * 4;
}

} // namespace vistaro::viewer
