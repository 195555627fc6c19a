#pragma once
// The runtime's record of one AudioClip or MovieTexture (Media.cpp).
#include "MediaClock.h"
#include "Runtime.h"

namespace vistaro::runtime {

struct Runtime::MediaState {
    vrml::NodePtr node;
    NodeRec *rec = nullptr;
    MediaClock clock;
    double duration = -1;
};

} // namespace vistaro::runtime
