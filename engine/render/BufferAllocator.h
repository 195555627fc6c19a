#pragma once
// Creates GL buffer storage on a thread of its own, in a context that shares objects with
// the renderer's. Drivers that clear new storage (Mesa's llvmpipe: about 0.6 ms per MB)
// would otherwise hold the GUI thread for the whole of a big world's vertex array at once.
#include <QtGui/qopengl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QOpenGLContext;

namespace vistaro::render {

class BufferAllocator {
public:
    // share: the renderer's context (created; need not be current). Call from its thread.
    explicit BufferAllocator(QOpenGLContext *share);
    ~BufferAllocator();
    BufferAllocator(const BufferAllocator &) = delete;
    BufferAllocator &operator=(const BufferAllocator &) = delete;

    bool valid() const;
    // Buffers of these sizes (uninitialised storage), made on the allocator's thread;
    // done(names) then runs on the application's (GUI) thread, unless receiver is gone
    // by then. A name is 0 where the driver failed.
    void allocate(std::vector<std::size_t> sizes, QObject *receiver, std::function<void(std::vector<GLuint>)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vistaro::render
