#pragma once
// What the scripts of one world may use; the viewer's defaults keep it responsive.
#include <cstddef>

namespace vistaro::runtime {

struct ScriptLimits {
    double callSeconds = 1.0;        // one initialize() while the world starts
    double startSeconds = 3.0;       // all of them together; later ones start frame by frame
    double frameSeconds = 0.04;      // every script call of one frame together
    int strikesToDisable = 3;        // frames over budget, among the last 16, that disable a script
    std::size_t memoryBytes = std::size_t(256) << 20; // growth of the process one script may cause
    int linesPerFrame = 100;         // console lines one script may print per frame
    std::size_t lineChars = 2000;    // longer lines are cut
    std::size_t createdScripts = 100;      // Script nodes made at run time, per world
    std::size_t createdWorlds = 10'000;    // createVrmlFromString/URL results, per world
    std::size_t createdNodes = 500'000;    // nodes in them together
    std::size_t stringBytes = 1u << 20;    // text given to createVrmlFromString
    std::size_t urlBytes = 64u << 20;      // file read by createVrmlFromURL
    std::size_t pendingLoads = 4;          // createVrmlFromURL reads under way at once
    std::size_t deferredEvents = 10'000;   // events waiting for a later frame's budget
};

} // namespace vistaro::runtime
