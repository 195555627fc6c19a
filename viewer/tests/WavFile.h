#pragma once
// A mono 16-bit PCM WAV of a sine, written by hand for decode tests; its amplitude may
// rise from `amplitude` to `endAmplitude` so that loudness tells the place in the clip.
#include <QByteArray>
#include <QtEndian>

#include <cmath>

inline QByteArray sineWav(double seconds, int rate = 22050, double hz = 440, double amplitude = 0.5,
                          double endAmplitude = -1)
{
    if (endAmplitude < 0) endAmplitude = amplitude;
    const qint32 frames = qint32(std::lround(seconds * rate));
    QByteArray data;
    data.resize(frames * 2);
    for (qint32 i = 0; i < frames; ++i)
        qToLittleEndian(qint16(std::lround((amplitude + (endAmplitude - amplitude) * i / frames) * 32767 * std::sin(2 * M_PI * hz * i / rate))), data.data() + 2 * i);
    auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto u16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray wav = "RIFF" + u32(quint32(36 + data.size())) + "WAVE";
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(quint32(rate)) + u32(quint32(rate * 2)) + u16(2) + u16(16);
    wav += "data" + u32(quint32(data.size())) + data;
    return wav;
}
