#pragma once
// A movie's audio track decoded to the mixer's PCM with GStreamer: Qt Multimedia's
// player gives no samples, and its audio decoder fails on files with a video track.
// The video stream is demuxed and dropped undecoded.
#include "AudioMixer.h"

#include <atomic>
#include <string>

namespace vistaro::viewer {

// Blocks until the file is decoded (run it on a worker); `cancel` stops it early.
// False with `why` when the file cannot be read; true with an empty `pcm` when it has
// no audio track.
bool decodeMovieAudio(const std::string &path, Pcm &pcm, std::string &why, const std::atomic<bool> *cancel = nullptr);

} // namespace vistaro::viewer
