#pragma once
// A two-second MPEG-1 made with ffmpeg for movie tests: red for the first second, blue
// for the second (or the colours given), with a 440 Hz MPEG audio track.
#include <QProcess>
#include <QString>
#include <QStandardPaths>

// False (and why) when ffmpeg is missing or fails.
inline bool makeTwoColourMpeg(const QString &path, QString *why, const QString &first = QStringLiteral("red"),
                            const QString &second = QStringLiteral("blue"))
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        *why = QStringLiteral("ffmpeg is not installed");
        return false;
    }
    QProcess p;
    p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + first + ":s=64x64:r=25:d=1", "-f", "lavfi", "-i",
                     "color=c=" + second + ":s=64x64:r=25:d=1", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                     "-filter_complex", "[0][1]concat=n=2:v=1[v]", "-map", "[v]", "-map", "2", "-c:v", "mpeg1video",
                     "-q:v", "2", "-c:a", "mp2", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpeg", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *why = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}
