/*
 * Resolves and classifies the URLs a world refers to, and reads what they name. A reference is
 * made absolute against its base, then either turned into a local path and read here under size,
 * budget and cancel limits, or handed to the caller's fetcher. The splitting helpers return views
 * into their input, so that text must outlive them. Whether a world may follow a reference is a
 * separate question that reading does not ask, so callers have to ask it first.
 */
#include "Url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vistaro::vrml {

namespace {
// Length of "scheme:" prefix (RFC 3986 §3.1), 0 when there is none. One letter
// followed by ':' is taken as a drive letter, not a scheme.
std::size_t schemeLength(std::string_view s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        // The length includes the colon: "http:" gives 5, while "c:" gives 0.
        if (c == ':') return i > 1 ? i + 1 : 0;
        // Any other character ends the search, so "a/b:c" has no scheme.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// RFC 3986 §5.2.4
std::string removeDotSegments(std::string_view path)
{
    std::vector<std::string_view> out;
    bool absolute = path.starts_with('/');
    std::size_t pos = absolute ? 1 : 0;
    bool trailing = false;
    // The <= lets a path that ends in a slash yield one last empty segment, which keeps that
    // slash: "/a/b/" stays as it is.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        trailing = false;
        if (seg == "..") {
            // At the root of an absolute path ".." is dropped; a relative path keeps it, so
            // "a/../../b" becomes "../b".
            if (!out.empty() && out.back() != "..") out.pop_back();
            else if (!absolute) out.push_back(seg);
            trailing = true;
        } else if (seg == ".") {
            trailing = true;
        } else {
            out.push_back(seg);
        }
        pos = end + 1;
    }
    std::string r = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) r += '/';
        r += out[i];
    }
    // A final "." or ".." names a folder, so "/a/b/.." becomes "/a/".
    if (trailing && !out.empty()) r += '/';
    return r;
}

struct Parts {
    std::string_view scheme, authority, path, rest; // rest: "?query#fragment"
    bool hasAuthority = false;
};

Parts split(std::string_view u)
{
    Parts p;
    std::size_t sl = schemeLength(u);
    p.scheme = u.substr(0, sl);
    u.remove_prefix(sl);
    if (u.starts_with("//")) {
        p.hasAuthority = true;
        std::size_t end = u.find_first_of("/?#", 2);
        if (end == std::string_view::npos) end = u.size();
        p.authority = u.substr(2, end - 2);
        u.remove_prefix(end);
    }
    std::size_t q = u.find_first_of("?#");
    if (q == std::string_view::npos) q = u.size();
    p.path = u.substr(0, q);
    p.rest = u.substr(q);
    return p;
}
// The scheme argument must be in lower case, since only the URL's letters are lowered. The extra 1
// is the colon.
bool schemeIs(std::string_view url, std::string_view scheme)
{
    std::size_t sl = schemeLength(url);
    if (sl != scheme.size() + 1) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}
} // namespace

std::string percentDecode(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or malformed escape is copied as it stands. Decoding is a single pass:
        // "%41" becomes "A", but "%2541" becomes "%41".
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            r += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string_view stripFragment(std::string_view url, std::string_view *fragment)
{
    std::size_t h = url.find('#');
    if (fragment) *fragment = h == std::string_view::npos ? std::string_view{} : url.substr(h + 1);
    return h == std::string_view::npos ? url : url.substr(0, h);
}

std::string resolveUrl(std::string_view base, std::string_view ref)
{
    if (ref.empty()) return std::string(base);
    if (schemeLength(ref)) return std::string(ref);
    // A bare fragment keeps the base's query and replaces only its fragment.
    if (ref.starts_with('#')) return std::string(stripFragment(base)) + std::string(ref);
    Parts b = split(base);
    std::string r(b.scheme);
    if (ref.starts_with("//")) return r + std::string(ref);
    if (b.hasAuthority) {
        r += "//";
        r += b.authority;
    }
    Parts rp = split(ref);
    std::string path;
    if (rp.path.starts_with('/')) {
        path = removeDotSegments(rp.path);
    } else if (rp.path.empty()) {
        // The reference is only a query here: the path stays and the query is replaced.
        path = std::string(b.path);
    } else {
        std::size_t slash = b.path.rfind('/');
        std::string merged = slash == std::string_view::npos
                                 ? (b.hasAuthority ? "/" : "") + std::string(rp.path)
                                 : std::string(b.path.substr(0, slash + 1)) + std::string(rp.path);
        path = removeDotSegments(merged);
    }
    return r + path + std::string(rp.rest);
}

bool localPath(std::string_view url, std::string &path)
{
    url = stripFragment(url);
    std::size_t sl = schemeLength(url);
    if (sl == 0) {
        // Without a scheme the text is already a path, so percent signs and question marks in it
        // stay literal.
        path = std::string(url);
        return true;
    }
    if (!schemeIs(url, "file")) return false;
    Parts p = split(url);
    if (p.hasAuthority && !p.authority.empty() && p.authority != "localhost") return false;
    // Decoded after the split, so an escaped "#" or "?" stays part of the file name instead of
    // ending the path.
    path = percentDecode(p.path);
    return true;
}

// On success the caller owns the descriptor and must close it; on failure the result is -1 and
// error is set.
int openRegularFile(const std::string &path, std::string &error, std::size_t *size)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
    // checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answer is about the very file that will
    // be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + path + (S_ISDIR(st.st_mode) ? ": it is a folder" : ": not a regular file (a device, FIFO or socket)");
        ::close(fd);
        return -1;
    }
    // Regular files never block; reads should not return early either.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size) *size = static_cast<std::size_t>(st.st_size);
    return fd;
}

bool readLocalFile(const std::string &path, std::string &data, std::string &error, const LocalReadLimits &limits)
{
    data.clear();
    std::size_t size = 0;
    const int fd = openRegularFile(path, error, &size);
    if (fd < 0) return false;
    // Bytes charged to the budget so far. A failure gives them all back; success gives back what
    // exceeds the data read.
    std::size_t charged = 0;
    auto fail = [&](std::string why) {
        ::close(fd);
        if (limits.budget) limits.budget->release(charged);
        // Swapping with an empty string frees the memory, which clear() need not do.
        std::string().swap(data);
        error = std::move(why);
        return false;
    };
    auto tooBig = [&] { return "cannot read " + path + ": larger than the limit of " + megabytes(limits.maxBytes); };
    if (size > limits.maxBytes) return fail(tooBig());
    // Files may grow while read (and /proc files claim 0 bytes): the size is only a hint.
    constexpr std::size_t kSlice = 1 << 20;
    // One byte past the limit tells a file at the limit from a longer one.
    const std::size_t most = std::max(limits.maxBytes, limits.maxBytes + 1);
    // The spare byte lets the read that reports the end of the file fit without growing: a
    // 100-byte file gets 101. The max() above guards against a limit so large that adding 1 wraps
    // to 0.
    std::size_t capacity = std::min(size + 1, most);
    for (;;) {
        if (limits.cancel && limits.cancel->load(std::memory_order_relaxed)) return fail("reading " + path + " cancelled");
        if (data.size() == capacity || data.capacity() < capacity) {
            // Doubles up to one byte past the limit: with a limit of 100 and a claimed size of 0,
            // the steps are 1, 2, 4 and so on to 64, then 101. If the buffer is still full after
            // this, the file is too long.
            if (data.size() == capacity) capacity = std::min(capacity * 2, most);
            if (data.size() == capacity) return fail(tooBig());
            if (limits.budget) {
                // Charges only the growth, and before reserve(), so the budget can refuse the
                // memory before it is taken.
                if (!limits.budget->charge(capacity - charged)) {
                    if (limits.overBudget) *limits.overBudget = true;
                    return fail("cannot read " + path + ": more than the load's memory budget of " +
                                megabytes(limits.budget->limit()));
                }
                charged = capacity;
            }
            data.reserve(capacity);
        }
        // The slice size also bounds how much is read between two looks at the cancel flag.
        const std::size_t want = std::min(kSlice, capacity - data.size()), at = data.size();
        data.resize(at + want);
        const ssize_t n = ::read(fd, data.data() + at, want);
        if (n < 0 && errno == EINTR) {
            // Drops the unfilled bytes before the retry; otherwise they would count as file data.
            data.resize(at);
            continue;
        }
        if (n < 0) return fail("cannot read " + path + ": " + std::strerror(errno));
        data.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    ::close(fd);
    if (limits.budget && charged > data.size()) limits.budget->release(charged - data.size());
    return true;
}

bool readUrl(const std::string &url, Fetcher *fetcher, std::string &data, std::string &error,
             const LocalReadLimits &limits)
{
    std::string path;
    if (!localPath(url, path)) {
        if (!fetcher) {
            error = "cannot read " + url + ": no network access available for this URL";
            return false;
        }
        // The limits apply to local files only; they are not passed to the fetcher.
        return fetcher->fetch(std::string(stripFragment(url)), data, error);
    }
    return readLocalFile(path, data, error, limits);
}

bool isNetworkUrl(std::string_view url)
{
    url = trimLeft(url);
    return schemeIs(url, "http") || schemeIs(url, "https");
}

bool mayFollow(std::string_view base, std::string_view url)
{
    std::string_view ref = trimLeft(url);
    // These URLs carry the program text itself, so there is no location to compare with the base.
    for (std::string_view code : {"javascript", "vrmlscript", "ecmascript"})
        if (schemeIs(ref, code)) return true;
    if (!isNetworkUrl(base)) return true;
    return isNetworkUrl(resolveUrl(trimLeft(base), ref));
}

std::string refusedReference(std::string_view url)
{
    return "refused " + std::string(url) + ": a world from the network may refer only to http(s) URLs";
}

// The first parameter that starts with "target=", in upper or lower case, decides; later ones are
// not looked at.
std::string anchorTarget(const std::vector<std::string> &parameter)
{
    for (const std::string &p : parameter) {
        std::string_view v = p;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        if (v.size() < 7 || !std::equal(v.begin(), v.begin() + 7, "target=", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        std::string target(v.substr(7));
        while (!target.empty() && (target.back() == ' ' || target.back() == '\t')) target.pop_back();
        // These names give the same empty result as having no target at all.
        if (target == "_self" || target == "_top" || target == "_parent") return {};
        return target;
    }
    return {};
}

bool looksLikeWorld(std::string_view url)
{
    url = stripFragment(url);
    if (std::size_t q = url.find('?'); q != std::string_view::npos) url = url.substr(0, q);
    // Eight characters are enough, as the longest ending below, ".x3dv.gz", has eight. The name
    // alone decides; nothing is opened.
    std::string lower(url.substr(url.size() > 8 ? url.size() - 8 : 0));
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view ext : {".wrl", ".wrz", ".wrl.gz", ".x3d", ".x3dv", ".x3dz", ".x3dvz", ".x3d.gz", ".x3dv.gz"})
        if (lower.ends_with(ext)) return true;
    return false;
}

} // namespace vistaro::vrml
