#include "MediaPlayback.h"

#include "MovieAudio.h"
#include "MoviePlayer.h"
#include "NetworkFetcher.h"
#include "runtime/Runtime.h"
#include "runtime/SoundModel.h"
#include "vrml/Url.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QTemporaryFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <set>

namespace vistaro::viewer {

using namespace vistaro::vrml;

namespace {
constexpr std::size_t maxVoices = 32;
constexpr double resyncSeconds = 0.15; // drift between the world's clock and the voice before a seek

QString qs(const std::string &s) { return QString::fromStdString(s); }

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

FieldIndex urlField(const Node &n)
{
    return n.is(NodeKind::AudioClip) ? FieldIndex(AudioClip::url) : FieldIndex(MovieTexture::url);
}

bool isMidi(const std::string &url)
{
    const std::string lower = lowered(url);
    return lower.ends_with(".mid") || lower.ends_with(".midi") || lower.ends_with(".kar");
}

// Standard MIDI files and RIFF-wrapped ones, whatever their names.
bool isMidiData(const QByteArray &head)
{
    return head.startsWith("MThd") || (head.startsWith("RIFF") && head.mid(8, 4) == "RMID");
}

bool isMidiFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) && isMidiData(f.read(12));
}

// The media library's audio decoder crashes on files with a video stream.
bool isVideoFile(const std::string &url)
{
    const std::string lower = lowered(url);
    for (const char *ext : {".mpg", ".mpeg", ".mpe", ".m1v", ".mp4", ".m4v", ".avi", ".mov", ".mkv", ".webm", ".ogv"})
        if (lower.ends_with(ext)) return true;
    return false;
}
} // namespace

MediaPlayback::MediaPlayback(Report report, QObject *parent)
    : MediaHost(parent), m_report(std::move(report)), m_mixer(new AudioMixer(this))
{
    m_mixer->open(QIODevice::ReadOnly);
}

MediaPlayback::~MediaPlayback()
{
    if (m_sink) m_sink->stop();
}

void MediaPlayback::openOutput()
{
    if (m_outputTried) return;
    m_outputTried = true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(AudioMixer::rate);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isNull() || !device.isFormatSupported(format)) {
        m_noOutput = device.isNull() ? tr("Audio output is unavailable (no sound device): sounds are not heard")
                                     : tr("Audio output is unavailable (%1 plays no 16-bit stereo at 44.1 kHz): "
                                          "sounds are not heard")
                                           .arg(device.description());
        return;
    }
    m_sink = new QAudioSink(device, format, this);
    m_sink->setBufferSize(AudioMixer::rate / 10 * 4); // 100 ms: moves are heard soon
    m_sink->start(m_mixer);
}

void MediaPlayback::setRuntime(std::shared_ptr<runtime::Runtime> rt)
{
    ++m_generation;
    m_mixer->clear();
    for (auto &[node, clip] : m_clips) {
        if (clip->decoder) clip->decoder->deleteLater();
        if (clip->buffer) clip->buffer->deleteLater();
    }
    m_clips.clear();
    m_started.clear();
    m_noOutputReported = false;
    for (auto &[node, movie] : m_movies)
        if (movie->player) movie->player->deleteLater();
    m_movies.clear();
    m_runtime = rt;
    if (rt) startClips();
}

std::vector<std::string> MediaPlayback::allowedUrls(const runtime::Runtime::MediaInfo &m, const std::string &worldUrl)
{
    const bool audio = m.node->is(NodeKind::AudioClip);
    const std::string what = audio ? "AudioClip: " : "MovieTexture: ";
    const std::string &base = m.base ? *m.base : worldUrl;
    std::vector<std::string> out;
    for (const std::string &u : m.node->mfString(urlField(*m.node))) {
        if (u.empty()) continue;
        const std::string full = resolveUrl(base, u);
        if (!mayFollow(base, full)) {
            m_report(Severity::Error, qs(what + refusedReference(full)));
            continue;
        }
        std::string path;
        if (audio && (isMidi(full) || (localPath(full, path) && isMidiFile(path)))) {
            m_report(Severity::Warning, qs(what + "MIDI is not supported: " + full));
            continue;
        }
        if (audio && isVideoFile(full)) {
            m_report(Severity::Warning,
                     qs(what + "a movie's sound plays only through a MovieTexture as the Sound's source: " + full));
            continue;
        }
        out.push_back(full);
    }
    return out;
}

void MediaPlayback::startClips()
{
    auto rt = m_runtime.lock();
    if (!rt) return;
    // Movies whose sound a Sound plays: their audio track is decoded for the mixer.
    std::set<const Node *> heard;
    for (const runtime::Runtime::SoundAt &s : rt->sounds())
        if (const Node *src = s.sound->sfNodeConcrete(Sound::source)) heard.insert(src);
    bool any = false;
    for (const runtime::Runtime::MediaInfo &m : rt->media()) {
        if (!m_started.emplace(m.node.get(), m.node->mfString(urlField(*m.node))).second) continue;
        const std::vector<std::string> urls = allowedUrls(m, rt->scene()->url);
        if (m.node->is(NodeKind::MovieTexture)) {
            const bool audible = heard.count(m.node.get()) > 0;
            startMovie(m.node, urls, audible);
            any = any || audible;
            continue;
        }
        auto clip = std::make_unique<Clip>();
        clip->node = m.node;
        clip->urls = urls;
        clip->serial = ++m_serial;
        Clip &c = *clip;
        m_clips.emplace(m.node.get(), std::move(clip));
        any = true;
        tryNext(c);
    }
    if (!any) return;
    openOutput();
    if (!m_sink && !m_noOutputReported) { // once per world that has sounds
        m_noOutputReported = true;
        m_report(Severity::Warning, m_noOutput);
    }
}

void MediaPlayback::restart(const vrml::Node *node)
{
    if (auto it = m_clips.find(node); it != m_clips.end()) {
        Clip &c = *it->second;
        if (c.decoder) {
            c.decoder->disconnect(this);
            c.decoder->stop();
            c.decoder->deleteLater();
        }
        if (c.buffer) c.buffer->deleteLater();
        m_clips.erase(it); // its Sounds' voices go in this frame's mix
    }
    if (auto it = m_movies.find(node); it != m_movies.end()) {
        if (MoviePlayer *old = it->second->player) {
            old->disconnect(this);
            old->deleteLater();
        }
        m_movies.erase(it);
    }
    m_started.erase(node);
}

void MediaPlayback::fetch(const std::string &url, std::function<void(bool, const QByteArray &, const QString &)> done)
{
    // The fetch blocks: it runs on a worker, the answer comes back on this thread.
    if (!m_network) m_network = std::make_shared<NetworkThread>();
    QPointer<MediaPlayback> self(this);
    const int generation = m_generation;
    auto network = m_network;
    QThreadPool::globalInstance()->start([self, generation, url, network, done = std::move(done)] {
        QByteArray data;
        QString error;
        const bool ok = network->get(QUrl(qs(url)), data, error);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, ok, data, error, done] {
                if (self && self->m_generation == generation) done(ok, data, error);
            },
            Qt::QueuedConnection);
    });
}

void MediaPlayback::startMovie(const vrml::NodePtr &node, std::vector<std::string> urls, bool audible)
{
    if (urls.empty()) return;
    auto movie = std::make_unique<Movie>();
    movie->urls = std::move(urls);
    movie->audible = audible;
    Movie &mv = *movie;
    m_movies.emplace(node.get(), std::move(movie));
    openMovie(node, mv);
}

void MediaPlayback::openMovie(const vrml::NodePtr &node, Movie &mv)
{
    if (mv.next >= mv.urls.size()) return;
    const std::string url = mv.urls[mv.next++];
    if (mv.player) mv.player->deleteLater();
    mv.player = new MoviePlayer(this);
    mv.sound.reset();
    *mv.cancel = true; // the previous url's decode
    mv.cancel = std::make_shared<std::atomic<bool>>(false);
    ++mv.serial;
    const Node *key = node.get();
    connect(mv.player, &MoviePlayer::durationKnown, this, [this, key](double seconds) {
        if (auto rt = m_runtime.lock()) rt->setMediaDuration(*key, seconds);
        emit clipReady();
    });
    connect(mv.player, &MoviePlayer::frameReady, this, &MediaPlayback::frameReady);
    QPointer<MoviePlayer> player = mv.player;
    connect(mv.player, &MoviePlayer::failed, this, [this, node, url, player](const QString &why) {
        auto it = m_movies.find(node.get());
        if (it == m_movies.end() || it->second->player != player) return; // reported already
        Movie &m = *it->second;
        const bool more = m.next < m.urls.size();
        m_report(more ? Severity::Warning : Severity::Error,
                 tr("MovieTexture: cannot play %1 (%2)%3").arg(qs(url), why, more ? tr(", trying the next URL") : QString()));
        m.player->deleteLater();
        m.player = nullptr;
        openMovie(node, m);
    });
    std::string path;
    if (localPath(url, path)) {
        mv.player->openFile(qs(path));
        if (mv.audible) decodeMovieSound(key, mv, url, qs(path));
        return;
    }
    fetch(url, [this, node, url, player](bool ok, const QByteArray &data, const QString &error) {
        auto it = m_movies.find(node.get());
        if (!player || it == m_movies.end()) return;
        if (!ok) {
            m_report(Severity::Error, tr("MovieTexture: cannot fetch %1 (%2)").arg(qs(url), error));
            openMovie(node, *it->second);
            return;
        }
        player->openData(data, QUrl(qs(url)));
        if (it->second->audible) decodeMovieSound(node.get(), *it->second, url, {}, data);
    });
}

void MediaPlayback::decodeMovieSound(const vrml::Node *node, Movie &mv, const std::string &url, const QString &path,
                                     const QByteArray &data)
{
    QPointer<MediaPlayback> self(this);
    const int generation = m_generation;
    const int serial = mv.serial;
    auto cancel = mv.cancel;
    QThreadPool::globalInstance()->start([self, generation, serial, cancel, node, url, path, data] {
        auto pcm = std::make_shared<Pcm>();
        std::string why;
        bool ok = false;
        if (path.isEmpty()) {
            // The decoder reads files: the fetched movie goes to a temporary one.
            QTemporaryFile file;
            if (!file.open() || file.write(data) != data.size() || !file.flush()) why = "cannot write a temporary file";
            else ok = decodeMovieAudio(file.fileName().toStdString(), *pcm, why, cancel.get());
        } else {
            ok = decodeMovieAudio(path.toStdString(), *pcm, why, cancel.get());
        }
        if (*cancel) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, serial, node, url, ok, why, pcm] {
                if (!self || self->m_generation != generation) return;
                auto it = self->m_movies.find(node);
                if (it == self->m_movies.end() || it->second->serial != serial) return;
                if (!ok) {
                    self->m_report(Severity::Warning,
                                   tr("MovieTexture: cannot decode the sound of %1 (%2)").arg(qs(url), qs(why)));
                } else if (pcm->size() < 2) {
                    self->m_report(Severity::Info, tr("MovieTexture: %1 has no sound").arg(qs(url)));
                } else {
                    it->second->sound = pcm;
                    emit self->clipReady();
                }
            },
            Qt::QueuedConnection);
    });
}

std::shared_ptr<const Pcm> MediaPlayback::movieSound(const vrml::Node &movie) const
{
    auto it = m_movies.find(&movie);
    return it == m_movies.end() ? nullptr : it->second->sound;
}

std::vector<std::pair<const void *, QImage>> MediaPlayback::takeFrames()
{
    std::vector<std::pair<const void *, QImage>> out;
    for (auto &[node, movie] : m_movies) {
        if (!movie->player) continue;
        QImage f = movie->player->takeFrame();
        if (!f.isNull()) out.emplace_back(node, std::move(f));
    }
    return out;
}

std::vector<std::pair<const void *, QImage>> MediaPlayback::currentFrames() const
{
    std::vector<std::pair<const void *, QImage>> out;
    for (const auto &[node, movie] : m_movies)
        if (movie->player && !movie->player->latestFrame().isNull())
            out.emplace_back(node, movie->player->latestFrame());
    return out;
}

void MediaPlayback::tryNext(Clip &c)
{
    if (c.next >= c.urls.size()) return;
    const std::string url = c.urls[c.next++];
    if (!c.decoder) {
        c.decoder = new QAudioDecoder(this);
        QAudioFormat f;
        f.setSampleRate(AudioMixer::rate);
        f.setChannelCount(2);
        f.setSampleFormat(QAudioFormat::Float);
        c.decoder->setAudioFormat(f);
        Clip *cp = &c;
        connect(c.decoder, &QAudioDecoder::bufferReady, this, [cp] {
            const QAudioBuffer b = cp->decoder->read();
            if (!b.isValid()) return;
            const QAudioFormat fmt = b.format();
            const int ch = std::max(fmt.channelCount(), 1);
            const qsizetype frames = b.frameCount();
            for (qsizetype i = 0; i < frames; ++i) {
                float s[2];
                for (int k = 0; k < 2; ++k) {
                    const int src = std::min(k, ch - 1);
                    const qsizetype at = i * ch + src;
                    switch (fmt.sampleFormat()) {
                    case QAudioFormat::Float: s[k] = b.constData<float>()[at]; break;
                    case QAudioFormat::Int16: s[k] = b.constData<qint16>()[at] / 32768.f; break;
                    case QAudioFormat::Int32: s[k] = float(b.constData<qint32>()[at] / 2147483648.0); break;
                    case QAudioFormat::UInt8: s[k] = (b.constData<quint8>()[at] - 128) / 128.f; break;
                    default: s[k] = 0; break;
                    }
                }
                cp->pcm->push_back(s[0]);
                cp->pcm->push_back(s[1]);
            }
        });
        connect(c.decoder, &QAudioDecoder::finished, this, [this, cp] { finished(*cp); });
        connect(c.decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this, [this, cp] {
            const QString what = cp->decoder->errorString();
            const std::string &url = cp->urls[cp->next - 1];
            cp->decoder->stop();
            if (cp->next < cp->urls.size()) {
                m_report(Severity::Warning, tr("AudioClip: cannot play %1 (%2), trying the next URL").arg(qs(url), what));
                tryNext(*cp);
            } else {
                m_report(Severity::Error, tr("AudioClip: cannot play %1 (%2)").arg(qs(url), what));
            }
        });
    }
    c.pcm = std::make_shared<Pcm>();
    std::string path;
    if (localPath(url, path)) {
        c.decoder->setSource(QUrl::fromLocalFile(qs(path)));
        c.decoder->start();
        return;
    }
    const Node *key = c.node.get();
    fetch(url, [this, key, url, serial = c.serial](bool ok, const QByteArray &data, const QString &error) {
        auto it = m_clips.find(key);
        if (it == m_clips.end() || it->second->serial != serial) return;
        Clip &clip = *it->second;
        if (!ok) {
            m_report(Severity::Error, tr("AudioClip: cannot fetch %1 (%2)").arg(qs(url), error));
            tryNext(clip);
            return;
        }
        if (isMidiData(data.left(12))) {
            m_report(Severity::Warning, qs("AudioClip: MIDI is not supported: " + url));
            tryNext(clip);
            return;
        }
        if (clip.buffer) clip.buffer->deleteLater();
        clip.buffer = new QBuffer(this);
        clip.buffer->setData(data);
        clip.buffer->open(QIODevice::ReadOnly);
        clip.decoder->setSourceDevice(clip.buffer);
        clip.decoder->start();
    });
}

void MediaPlayback::finished(Clip &c)
{
    if (!c.pcm || c.pcm->size() < 2) {
        const std::string &url = c.urls[c.next - 1];
        m_report(Severity::Error, tr("AudioClip: %1 holds no sound").arg(qs(url)));
        tryNext(c);
        return;
    }
    c.ready = c.pcm;
    auto rt = m_runtime.lock();
    if (rt) rt->setMediaDuration(*c.node, double(c.ready->size() / 2) / AudioMixer::rate);
    emit clipReady();
}

void MediaPlayback::setMuted(bool muted) { m_muted = muted; }

void MediaPlayback::setVolume(float volume) { m_volume = std::clamp(volume, 0.f, 1.f); }

void MediaPlayback::update(bool running)
{
    m_mixer->setPaused(!running);
    auto rt = m_runtime.lock();
    if (!rt) return;
    std::map<const Node *, runtime::Runtime::MediaInfo> info;
    for (runtime::Runtime::MediaInfo &m : rt->media()) info.emplace(m.node.get(), std::move(m));
    std::vector<const Node *> changed;
    // A clip gone from the runtime (an Inline's old content) stops; its node is not read,
    // as nothing may hold it any more.
    for (const auto &[node, urls] : m_started)
        if (!info.count(node) || node->mfString(urlField(*node)) != urls) changed.push_back(node);
    // A movie that became a Sound's source is taken up again with its audio track.
    for (const runtime::Runtime::SoundAt &s : rt->sounds())
        if (auto mv = m_movies.find(s.sound->sfNodeConcrete(Sound::source)); mv != m_movies.end() && !mv->second->audible)
            changed.push_back(mv->first);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const Node *node : changed) restart(node);
    if (info.size() != m_started.size()) startClips(); // nodes a script created or a new url
    for (auto &[node, movie] : m_movies) {
        auto mi = info.find(node);
        if (movie->player && mi != info.end())
            movie->player->sync(mi->second.active && running, mi->second.position, mi->second.rate);
    }

    const runtime::ViewerState &v = rt->viewer();
    const runtime::Listener listener{v.position, v.orientation};
    const std::vector<runtime::Runtime::SoundAt> sounds = rt->sounds();
    std::vector<runtime::SoundMix> mixes;
    std::vector<float> priorities;
    struct Source {
        const Node *node = nullptr;
        std::shared_ptr<const Pcm> pcm;
        bool loop = false;
    };
    std::vector<Source> sources;
    const float master = m_muted ? 0.f : m_volume;
    for (const runtime::Runtime::SoundAt &s : sounds) {
        const Node *node = s.sound->sfNodeConcrete(Sound::source);
        Source src;
        if (auto mv = node ? m_movies.find(node) : m_movies.end(); mv != m_movies.end()) {
            src = {node, mv->second->sound, node->sfBool(MovieTexture::loop)};
        } else if (auto it = node ? m_clips.find(node) : m_clips.end(); it != m_clips.end()) {
            src = {node, it->second->ready, node->sfBool(AudioClip::loop)};
        }
        auto mi = node ? info.find(node) : info.end();
        // A still movie (speed 0) is silent; a negative speed plays its sound backwards.
        const bool playing = src.pcm && mi != info.end() && mi->second.active && mi->second.rate != 0;
        const runtime::SoundFields fields = runtime::SoundFields::of(*s.sound);
        mixes.push_back(playing ? runtime::mixSound(fields, s.toWorld, listener) : runtime::SoundMix{});
        priorities.push_back(fields.priority);
        if (!playing) src = {};
        sources.push_back(std::move(src));
    }
    const std::vector<std::size_t> chosen = runtime::chooseVoices(mixes, priorities, maxVoices);
    std::vector<bool> on(sounds.size(), false);
    for (std::size_t i : chosen) {
        on[i] = true;
        const Source &src = sources[i];
        const runtime::Runtime::MediaInfo &m = info.at(src.node);
        AudioMixer::Voice voice;
        voice.pcm = src.pcm;
        voice.frame = m.position * AudioMixer::rate;
        voice.step = m.rate;
        voice.loop = src.loop;
        voice.left = mixes[i].left * master;
        voice.right = mixes[i].right * master;
        const double at = m_mixer->voicePosition(sounds[i].sound.get());
        double drift = std::abs(at - m.position);
        if (voice.loop && m.duration > 0) drift = std::min(drift, m.duration - drift);
        m_mixer->setVoice(sounds[i].sound.get(), voice, at < 0 || drift > resyncSeconds);
    }
    for (std::size_t i = 0; i < sounds.size(); ++i)
        if (!on[i]) m_mixer->removeVoice(sounds[i].sound.get());
}

} // namespace vistaro::viewer
