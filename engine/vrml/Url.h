#pragma once
// URL handling for worlds, inlines, EXTERNPROTOs and textures.
#include "LoadBudget.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

namespace vistaro::vrml {

// Reads non-local URLs (http:, https:, ...). The viewer supplies one; the core has none.
class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Fills data with the resource's bytes or error with a reason; returns success.
    virtual bool fetch(const std::string &url, std::string &data, std::string &error) = 0;
};

// Resolves `ref` against `base` (RFC 3986 §5.2); base may be a plain path.
// A URL with a scheme is returned as is; "#fragment"s are kept.
std::string resolveUrl(std::string_view base, std::string_view ref);
// Local file path for a plain path or a file: URL (percent-decoded, fragment removed);
// false for other schemes.
bool localPath(std::string_view url, std::string &path);
// Splits off "#fragment" (without '#'); returns the URL without it.
std::string_view stripFragment(std::string_view url, std::string_view *fragment = nullptr);
std::string percentDecode(std::string_view s);

// How far reading one local file may go. A device such as /dev/zero never ends and a
// FIFO may never answer, so only regular files are read, and the limits are checked as
// the bytes arrive, not once they are all in.
struct LocalReadLimits {
    std::size_t maxBytes = LoadBudget::kDefaultBytes;
    LoadBudget *budget = nullptr;              // charged as the bytes arrive; the caller releases data.size()
    const std::atomic<bool> *cancel = nullptr; // set: the read stops with an error
    bool *overBudget = nullptr;                // set to true when the budget stopped the read
};

// Opens a local file for reading without waiting on it (a FIFO would block the
// thread): the descriptor of a regular file, else -1 with a reason in error. size gets
// the file's size.
int openRegularFile(const std::string &path, std::string &error, std::size_t *size = nullptr);
// Reads a regular local file whole within limits; false with a reason otherwise.
bool readLocalFile(const std::string &path, std::string &data, std::string &error,
                   const LocalReadLimits &limits = {});

// Reads a local path / file: URL (through readLocalFile), or another scheme through
// fetcher (nullptr: an error saying no fetcher is available). gzip data is returned as is.
bool readUrl(const std::string &url, Fetcher *fetcher, std::string &data, std::string &error,
             const LocalReadLimits &limits = {});

// Whether a world read from `base` may follow a reference to `url` (relative refs are
// resolved against base first). A world that came over http(s) may refer only to
// http(s) URLs, so it cannot read the viewer's local files and pass them on; any other
// world (local path, file:, no base) may refer to anything. Inline code (javascript:,
// vrmlscript:, ecmascript:) reads nothing and is always allowed. Whatever is read
// through a followed reference takes its own URL as base, so a network world's
// inlines, EXTERNPROTO files and created nodes stay network worlds.
bool mayFollow(std::string_view base, std::string_view url);
// True for http: and https: URLs (any case).
bool isNetworkUrl(std::string_view url);
// The console text for a reference mayFollow refused; names the URL.
std::string refusedReference(std::string_view url);

// Where an Anchor's parameter list (§6.2, "target=name") asks its document to go: the
// named window or frame, empty when none or the one the world is in (_self, _top, _parent).
std::string anchorTarget(const std::vector<std::string> &parameter);
// A URL whose file name says it is a world this viewer reads (.wrl, .x3d, .x3dv and their
// compressed forms); the fragment and query are not looked at.
bool looksLikeWorld(std::string_view url);

} // namespace vistaro::vrml
