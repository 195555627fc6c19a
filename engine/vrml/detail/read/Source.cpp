#include "vrml/detail/read/Source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vistaro::vrml::read {

void adviseHugePages(const void *data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2 << 20;
    if (bytes < 4 * kHuge) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void utf16ToUtf8(Context &ctx, std::string_view in, std::string &out, std::size_t &charged)
{
    const bool little = (unsigned char)in[0] == 0xff;
    const std::size_t units = (in.size() - 2) / 2;
    const std::size_t most = units * 3; // a unit makes at most three bytes; a pair four
    ctx.charge(most, "converting the world from UTF-16");
    charged = most;
    out.resize(most);
    auto unit = [&](std::size_t i) {
        const auto a = (unsigned char)in[2 + 2 * i], b = (unsigned char)in[3 + 2 * i];
        return little ? char32_t(a | b << 8) : char32_t(a << 8 | b);
    };
    char *o = out.data();
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units && unit(i + 1) >= 0xdc00 && unit(i + 1) < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (unit(++i) - 0xdc00);
        else if (c >= 0xd800 && c < 0xe000)
            c = 0xfffd;
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xc0 | c >> 6);
            *o++ = char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            *o++ = char(0xe0 | c >> 12);
            *o++ = char(0x80 | (c >> 6 & 0x3f));
            *o++ = char(0x80 | (c & 0x3f));
        } else {
            *o++ = char(0xf0 | c >> 18);
            *o++ = char(0x80 | (c >> 12 & 0x3f));
            *o++ = char(0x80 | (c >> 6 & 0x3f));
            *o++ = char(0x80 | (c & 0x3f));
        }
    }
    out.resize(std::size_t(o - out.data()));
}

bool gunzip(Context &ctx, std::string_view in, std::string &out, std::size_t &charged, std::string &error)
{
    struct Stream : z_stream {
        bool started = false;
        ~Stream()
        {
            if (started) inflateEnd(this);
        }
    } zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot start gzip decompression";
        return false;
    }
    zs.started = true;
    const std::size_t limit = ctx.options.limits.maxFileBytes;
    out.clear();
    auto growTo = [&](std::size_t size) {
        if (size > charged) ctx.charge(size - charged, "decompressing the world");
        charged = std::max(charged, size);
        out.resize(size);
    };
    growTo(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 1 << 16), limit));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                error = "decompressed world larger than " + std::to_string(limit) + " bytes";
                return false;
            }
            growTo(std::min(limit, out.size() * 2));
        }
        ctx.checkCancel();
        // Slices keep a cancel heard while a big world inflates.
        std::size_t room = std::min<std::size_t>(out.size() - produced, 16 << 20);
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) {
            // Concatenated gzip members are one stream (gzip -c a b).
            if (zs.avail_in > 0 && isGzip({reinterpret_cast<const char *>(zs.next_in), zs.avail_in})) {
                inflateReset(&zs);
                continue;
            }
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            error = "gzip data is truncated";
            out.resize(produced);
            return false;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = std::string("gzip data is corrupt") + (zs.msg ? std::string(": ") + zs.msg : "");
            return false;
        }
    }
    out.resize(produced);
    return true;
}

const char *dropPages(const char *from, const char *to)
{
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const auto b = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (b > a) madvise(reinterpret_cast<void *>(a), b - a, MADV_DONTNEED);
    return reinterpret_cast<const char *>(b);
}

bool mapLarge(const std::string &pathOrUrl, Mapping &m)
{
    std::string path, error;
    if (!localPath(pathOrUrl, path)) return false;
    std::size_t size = 0;
    const int fd = openRegularFile(path, error, &size);
    if (fd < 0) return false; // readUrl says why
    if (size >= (4 << 20)) {
        m.size = size;
        m.addr = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m.addr != MAP_FAILED) madvise(m.addr, m.size, MADV_SEQUENTIAL);
    }
    close(fd);
    return m.addr != MAP_FAILED;
}

} // namespace vistaro::vrml::read
