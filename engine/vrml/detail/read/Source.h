#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// Where the text comes from: big files mapped, gzip inflated in budget, read pages given back.
#include "vrml/detail/read/Load.h"

#include <sys/mman.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vistaro::vrml::read {

// Big arrays are filled page by page right after they are reserved: huge pages make
// that far fewer page faults.
void adviseHugePages(const void *data, std::size_t bytes);

inline bool isGzip(std::string_view d)
{
    return d.size() >= 2 && (unsigned char)d[0] == 0x1f && (unsigned char)d[1] == 0x8b;
}

// A byte-order mark of UTF-16, little or big endian (XML may be UTF-16; some classic
// files are saved so by editors).
inline bool isUtf16(std::string_view d)
{
    return d.size() >= 2 && (((unsigned char)d[0] == 0xff && (unsigned char)d[1] == 0xfe) ||
                             ((unsigned char)d[0] == 0xfe && (unsigned char)d[1] == 0xff));
}

// UTF-16 text (after its byte-order mark) as UTF-8 in out, charged to the budget like
// inflated text; unpaired surrogates become U+FFFD, an odd last byte is dropped.
void utf16ToUtf8(Context &ctx, std::string_view in, std::string &out, std::size_t &charged);

// Inflates `in` into out, charging the budget as out grows (a small file may inflate
// without bound); *charged gets what out holds charged.
bool gunzip(Context &ctx, std::string_view in, std::string &out, std::size_t &charged, std::string &error);

// Gives back the whole pages of mapped text in [from, to) and returns where the
// last of them ends; reading them again maps them again from the page cache.
const char *dropPages(const char *from, const char *to);

// The mapped text a parser has read, given back a step at a time behind where it reads
// (big worlds then never hold all their text in memory).
class ReadPages {
public:
    // start: the mapped text; nullptr when it is not releasable.
    explicit ReadPages(const char *start) : released_(start) {}
    bool releasable() const { return released_ != nullptr; }
    void readTo(const char *at)
    {
        if (released_ && at - released_ >= kStep) released_ = dropPages(released_, at - (1 << 20));
    }
    // Gives back [from, to) at once (parts of a big array read by other threads).
    void drop(const char *from, const char *to) const
    {
        if (released_) dropPages(from, to);
    }

private:
    static constexpr std::ptrdiff_t kStep = 8 << 20;
    const char *released_; // mapped text before this was given back
};

struct Mapping {
    void *addr = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping()
    {
        if (addr != MAP_FAILED) munmap(addr, size);
    }
};

// Big local files are mapped rather than copied, so their pages can be dropped as read.
bool mapLarge(const std::string &pathOrUrl, Mapping &m);

} // namespace vistaro::vrml::read
