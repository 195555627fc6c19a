#include "Url.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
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
        if (c == ':') return i > 1 ? i + 1 : 0;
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
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        trailing = false;
        if (seg == "..") {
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
        path = std::string(url);
        return true;
    }
    if (!schemeIs(url, "file")) return false;
    Parts p = split(url);
    if (p.hasAuthority && !p.authority.empty() && p.authority != "localhost") return false;
    path = percentDecode(p.path);
    return true;
}

bool readUrl(const std::string &url, Fetcher *fetcher, std::string &data, std::string &error)
{
    std::string path;
    if (!localPath(url, path)) {
        if (!fetcher) {
            error = "cannot read " + url + ": no network access available for this URL";
            return false;
        }
        return fetcher->fetch(std::string(stripFragment(url)), data, error);
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    data.clear();
    // Only a regular file's end is its size (a folder's or a device's is not).
    if (S_ISREG(st.st_mode) && std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0) {
            std::fseek(f, 0, SEEK_SET);
            data.resize(static_cast<std::size_t>(size));
            std::size_t got = std::fread(data.data(), 1, data.size(), f);
            data.resize(got);
        } else {
            std::fseek(f, 0, SEEK_SET);
        }
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool isNetworkUrl(std::string_view url)
{
    url = trimLeft(url);
    return schemeIs(url, "http") || schemeIs(url, "https");
}

bool mayFollow(std::string_view base, std::string_view url)
{
    std::string_view ref = trimLeft(url);
    for (std::string_view code : {"javascript", "vrmlscript", "ecmascript"})
        if (schemeIs(ref, code)) return true;
    if (!isNetworkUrl(base)) return true;
    return isNetworkUrl(resolveUrl(trimLeft(base), ref));
}

std::string refusedReference(std::string_view url)
{
    return "refused " + std::string(url) + ": a world from the network may refer only to http(s) URLs";
}

} // namespace vistaro::vrml
