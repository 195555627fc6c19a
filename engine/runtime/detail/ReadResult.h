#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// A world read on a thread of its own while the world runs (an Inline's new content,
// createVrmlFromURL). Owned with the thread that fills it, so that a runtime which goes
// first leaves the thread nothing of its own to touch.
#include "vrml/Scene.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace vistaro::runtime {

struct ReadResult {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<vrml::Scene> scene; // nullptr: nothing could be read (see error)
    std::string error;

    void finish(std::shared_ptr<vrml::Scene> read, std::string why)
    {
        std::lock_guard g(m);
        scene = std::move(read);
        error = std::move(why);
        done = true;
        cv.notify_all();
    }
};

// The first error a read reported; empty when it reported none.
inline std::string firstError(const vrml::Scene &scene)
{
    for (const vrml::Diagnostic &d : scene.diagnostics)
        if (d.isError()) return d.toString();
    return {};
}

} // namespace vistaro::runtime
