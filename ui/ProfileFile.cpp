#include "ProfileFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One line of the file, classified; the views point into the file's text.
struct Line
{
    enum Kind { Other, Section, Entry } kind = Other;
    std::string_view name;  // section or key name
    std::string_view value; // entry value
};

Line classify(std::string_view text)
{
    Line line;
    if (text.empty())
        return line;
    const std::string_view body = trimmed(text);
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return line;
    if (body.front() == '[') {
        line.kind = Line::Section;
        const auto close = body.find(']');
        line.name = trimmed(body.substr(1, close == std::string_view::npos ? close : close - 1));
        return line;
    }
    const auto eq = body.find('=');
    if (eq == std::string_view::npos)
        return line;
    line.kind = Line::Entry;
    line.name = trimmed(body.substr(0, eq));
    line.value = trimmed(body.substr(eq + 1));
    return line;
}

// Calls f(index, text) for each line, without its line break (LF or CR LF).
template <class F>
void forEachLine(std::string_view content, F &&f)
{
    std::size_t start = 0;
    for (std::size_t index = 0; start < content.size(); ++index) {
        const void *found = std::memchr(content.data() + start, '\n', content.size() - start);
        const std::size_t end = found ? std::size_t(static_cast<const char *>(found) - content.data()) : content.size();
        std::size_t stop = end;
        if (stop > start && content[stop - 1] == '\r')
            --stop;
        f(index, content.substr(start, stop - start));
        start = end + 1;
    }
}

// The whole file again with `values` set in `section`: a key keeps the spelling and place
// of its first entry in any section of that name; a new key goes behind the last entry of
// the first such section, so blank lines and comments that lead into the next section stay
// in front of it; a new section goes at the end. Line breaks follow the first line's.
std::string rewritten(std::string_view content, std::string_view section, const ProfileValues &values)
{
    const auto firstBreak = content.find('\n');
    const std::string_view eol =
        firstBreak != std::string_view::npos && firstBreak > 0 && content[firstBreak - 1] == '\r' ? "\r\n" : "\n";

    // First pass: where each key is, and where new keys go.
    std::vector<std::size_t> lineOf(values.size(), SIZE_MAX);
    std::vector<std::string_view> spelling(values.size());
    std::size_t missing = values.size();
    std::size_t insertAfter = SIZE_MAX; // line index
    bool inSection = false, firstSectionDone = false;
    std::string_view lastLine;
    forEachLine(content, [&](std::size_t index, std::string_view text) {
        lastLine = text;
        const Line line = classify(text);
        if (line.kind == Line::Section) {
            if (insertAfter != SIZE_MAX)
                firstSectionDone = true;
            inSection = sameName(line.name, section);
            if (inSection && !firstSectionDone)
                insertAfter = index;
        } else if (inSection && line.kind == Line::Entry) {
            if (!firstSectionDone)
                insertAfter = index;
            for (std::size_t k = 0; missing > 0 && k < values.size(); ++k) {
                if (lineOf[k] == SIZE_MAX && sameName(line.name, values[k].first)) {
                    lineOf[k] = index;
                    spelling[k] = line.name;
                    --missing;
                    break;
                }
            }
        }
    });

    std::string out;
    out.reserve(content.size() + 64 * values.size() + section.size() + 8);
    auto appendNew = [&] {
        for (std::size_t k = 0; k < values.size(); ++k)
            if (lineOf[k] == SIZE_MAX)
                out.append(values[k].first).append("=").append(values[k].second).append(eol);
    };
    forEachLine(content, [&](std::size_t index, std::string_view text) {
        std::size_t replaced = values.size();
        for (std::size_t k = 0; k < values.size(); ++k)
            if (lineOf[k] == index)
                replaced = k;
        if (replaced < values.size())
            out.append(spelling[replaced]).append("=").append(values[replaced].second);
        else
            out.append(text);
        out.append(eol);
        if (index == insertAfter)
            appendNew();
    });
    if (missing > 0 && insertAfter == SIZE_MAX) {
        if (!trimmed(lastLine).empty())
            out.append(eol);
        out.append("[").append(section).append("]").append(eol);
        appendNew();
    }
    return out;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readAll(const std::string &path, std::string &out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    out.clear();
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::size_t(st.st_size));
    std::size_t used = 0;
    for (;;) {
        if (out.size() - used < 65536)
            out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::Failed;
        }
        used += std::size_t(n);
    }
    out.resize(used);
    ::close(fd);
    return ReadResult::Ok;
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// The file that a rewrite must replace: the target of a symbolic link rather than the link.
std::string replacedFile(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

bool syncPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    ::close(fd);
    return ok;
}

bool containsBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

constexpr std::string_view TemporarySuffix = ".tmp";

// Temporary files "<prefix><pid>-<n>.tmp" of writers that died before their rename (and
// any without a process id) are removed; those of living writers stay.
void removeStaleTemporaries(const std::string &folder, const std::string &prefix)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(TemporarySuffix))
            continue;
        const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - TemporarySuffix.size());
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
        const bool hasPid = error == std::errc() && end != middle.data() && end < middle.data() + middle.size() && *end == '-' && pid > 0;
        if (hasPid && (::kill(pid, 0) == 0 || errno == EPERM))
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

ProfileFile::ProfileFile(const std::string &path)
    : m_path(std::filesystem::absolute(path).string())
{
}

std::string ProfileSection::readString(std::string_view key, std::string_view fallback) const
{
    key = trimmed(key);
    for (const auto &[name, value] : m_entries)
        if (sameName(name, key))
            return value;
    return std::string(fallback);
}

std::int32_t ProfileSection::readInteger(std::string_view key, std::int32_t fallback) const
{
    return ReadProfileInt(readString(key, {}), fallback);
}

ProfileSection ProfileFile::readSection(std::string_view section) const
{
    ProfileSection result;
    std::string content;
    if (readAll(m_path, content) != ReadResult::Ok)
        return result;
    section = trimmed(section);
    bool inSection = false;
    forEachLine(content, [&](std::size_t, std::string_view text) {
        const Line line = classify(text);
        if (line.kind == Line::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Line::Entry)
            result.m_entries.emplace_back(line.name, line.value); // the first of a name wins
    });
    return result;
}

std::string ProfileFile::readString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const
{
    return readSection(section).readString(key, fallback);
}

std::int32_t ProfileFile::readInteger(std::string_view section, std::string_view key,
                                      std::int32_t fallback) const
{
    return readSection(section).readInteger(key, fallback);
}

void ProfileFile::failWrite() const
{
    throw std::runtime_error("Unable to write to " + m_path);
}

void ProfileFile::writeString(std::string_view section, std::string_view key,
                              std::string_view value)
{
    writeStrings(section, {{std::string(key), std::string(value)}});
}

void ProfileFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    writeString(section, key, ProfileIntText(value));
}

void ProfileFile::writeStrings(std::string_view section, const ProfileValues &given)
{
    section = trimmed(section);
    if (section.empty() || containsBreak(section) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("Invalid profile section name");
    ProfileValues values;
    for (const auto &[name, value] : given) {
        const std::string_view key = trimmed(name);
        if (key.empty() || containsBreak(key) || key.find('=') != std::string_view::npos
            || key.front() == '[' || key.front() == ';' || key.front() == '#')
            throw std::invalid_argument("Invalid profile key name");
        if (containsBreak(value))
            throw std::invalid_argument("Profile values cannot hold line breaks");
        values.emplace_back(key, value);
    }

    const std::string target = replacedFile(m_path);
    std::string content;
    const ReadResult read = readAll(target, content);
    if (read == ReadResult::Failed)
        failWrite(); // rewriting an unreadable file would lose its content
    const std::string data = rewritten(content, section, values);
    content = std::string();

    const std::filesystem::path targetPath(target);
    const std::string folder = targetPath.parent_path().string();
    const std::string prefix = "." + targetPath.filename().string() + ".";
    removeStaleTemporaries(folder, prefix);

    // The writer's process id in the name tells later writers whether it is still alive.
    const std::string stem = folder + "/" + prefix + std::to_string(::getpid()) + "-";
    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + std::to_string(random() % 1000000000u) + std::string(TemporarySuffix);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        failWrite();

    struct stat old;
    if (read == ReadResult::Ok && ::stat(target.c_str(), &old) == 0) {
        (void)!::fchown(fd, old.st_uid, old.st_gid); // only possible for root; best effort
        ::fchmod(fd, old.st_mode & 07777);
    }
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failWrite();
    }
    m_unsynced = true;
}

void ProfileFile::flush()
{
    if (!m_unsynced)
        return;
    const std::string folder = std::filesystem::path(replacedFile(m_path)).parent_path().string();
    if (!syncPath(folder, O_RDONLY | O_DIRECTORY))
        failWrite();
    m_unsynced = false;
}

std::int32_t ReadProfileInt(std::string_view text, std::int32_t fallback)
{
    std::size_t i = 0;
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    const std::string_view rest = text.substr(i);
    std::size_t prefix = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        prefix = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        prefix = 2;

    if (prefix) {
        const std::string_view digits = rest.substr(prefix);
        if (digits.empty())
            return fallback;
        std::uint32_t pattern = 0;
        int significant = 0;
        for (const char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return fallback;
            if (significant > 0 || d != 0)
                ++significant;
            if (significant > 8)
                return fallback;
            pattern = (pattern << 4) | std::uint32_t(d);
        }
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern); // modular since C++20
    }

    if (rest.empty())
        return fallback;
    const std::int64_t limit = negative ? -std::int64_t(INT32_MIN) : std::int64_t(INT32_MAX);
    std::int64_t magnitude = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return fallback;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return fallback;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string ProfileIntText(std::int32_t value)
{
    return std::to_string(value);
}
