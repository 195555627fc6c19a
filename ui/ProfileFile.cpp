#include "ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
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

// One line of the file, classified once; `text` is kept verbatim for rewriting.
struct Line
{
    enum Kind { Other, Section, Entry } kind = Other;
    std::string text;
    std::string name;  // section or key name
    std::string value; // entry value
};

Line classify(std::string text)
{
    Line line;
    line.text = std::move(text);
    const std::string_view body = trimmed(line.text);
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

struct Document
{
    std::vector<Line> lines;
    std::string eol = "\n";

    static Document parse(const std::string &content)
    {
        Document doc;
        const auto firstBreak = content.find('\n');
        if (firstBreak != std::string::npos && firstBreak > 0 && content[firstBreak - 1] == '\r')
            doc.eol = "\r\n";
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            if (end == std::string::npos)
                end = content.size();
            std::size_t stop = end;
            if (stop > start && content[stop - 1] == '\r')
                --stop;
            doc.lines.push_back(classify(content.substr(start, stop - start)));
            start = end + 1;
        }
        return doc;
    }

    std::string text() const
    {
        std::string out;
        for (const Line &line : lines)
            out.append(line.text).append(eol);
        return out;
    }

    // Index of the first entry `key` in any section named `section`.
    std::optional<std::size_t> findEntry(std::string_view section, std::string_view key) const
    {
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line &line = lines[i];
            if (line.kind == Line::Section)
                inSection = sameName(line.name, section);
            else if (inSection && line.kind == Line::Entry && sameName(line.name, key))
                return i;
        }
        return std::nullopt;
    }

    void set(std::string_view section, std::string_view key, std::string_view value)
    {
        if (const auto at = findEntry(section, key)) {
            lines[*at] = classify(lines[*at].name + "=" + std::string(value));
            return;
        }
        // Append behind the last entry of the first matching section, so blank lines and
        // comments that lead into the next section stay in front of it.
        std::optional<std::size_t> insertAt;
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line &line = lines[i];
            if (line.kind == Line::Section) {
                if (insertAt)
                    break;
                inSection = sameName(line.name, section);
                if (inSection)
                    insertAt = i + 1;
            } else if (inSection && line.kind == Line::Entry) {
                insertAt = i + 1;
            }
        }
        Line entry = classify(std::string(key) + "=" + std::string(value));
        if (insertAt) {
            lines.insert(lines.begin() + std::ptrdiff_t(*insertAt), std::move(entry));
            return;
        }
        if (!lines.empty() && !trimmed(lines.back().text).empty())
            lines.push_back(classify(""));
        lines.push_back(classify("[" + std::string(section) + "]"));
        lines.push_back(std::move(entry));
    }
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult readAll(const std::string &path, std::string &out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::Failed;
        }
        out.append(buffer, std::size_t(n));
    }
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

} // namespace

ProfileFile::ProfileFile(const std::string &path)
    : m_path(std::filesystem::absolute(path).string())
{
}

std::string ProfileFile::readString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const
{
    std::string content;
    if (readAll(m_path, content) != ReadResult::Ok)
        return std::string(fallback);
    const Document doc = Document::parse(content);
    if (const auto at = doc.findEntry(trimmed(section), trimmed(key)))
        return doc.lines[*at].value;
    return std::string(fallback);
}

std::int32_t ProfileFile::readInteger(std::string_view section, std::string_view key,
                                      std::int32_t fallback) const
{
    const std::string text = readString(section, key, {});
    return ReadProfileInt(text, fallback);
}

void ProfileFile::failWrite() const
{
    throw std::runtime_error("Unable to write to " + m_path);
}

void ProfileFile::writeString(std::string_view section, std::string_view key,
                              std::string_view value)
{
    section = trimmed(section);
    key = trimmed(key);
    if (section.empty() || containsBreak(section) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("Invalid profile section name");
    if (key.empty() || containsBreak(key) || key.find('=') != std::string_view::npos
        || key.front() == '[' || key.front() == ';' || key.front() == '#')
        throw std::invalid_argument("Invalid profile key name");
    if (containsBreak(value))
        throw std::invalid_argument("Profile values cannot hold line breaks");

    const std::string target = replacedFile(m_path);
    std::string content;
    const ReadResult read = readAll(target, content);
    if (read == ReadResult::Failed)
        failWrite(); // rewriting an unreadable file would lose its content

    Document doc = Document::parse(content);
    doc.set(section, key, value);
    const std::string data = doc.text();

    const std::filesystem::path targetPath(target);
    const std::string folder = targetPath.parent_path().string();
    const std::string stem = folder + "/." + targetPath.filename().string() + ".";
    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + std::to_string(random() % 1000000000u) + ".tmp";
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

void ProfileFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    writeString(section, key, ProfileIntText(value));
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
