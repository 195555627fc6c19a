#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Keys and values, in order.
using ProfileValues = std::vector<std::pair<std::string, std::string>>;

// The entries of one section as read from a profile file.
class ProfileSection
{
public:
    // The value of the first entry named `key` (case-insensitive), or `fallback`.
    std::string readString(std::string_view key, std::string_view fallback) const;
    std::int32_t readInteger(std::string_view key, std::int32_t fallback) const;

private:
    friend class ProfileFile;
    ProfileValues m_entries;
};

// An INI file with the semantics of the Windows private-profile functions: section and
// key names match case-insensitively, values are trimmed, and every write rewrites the
// file atomically (temporary file in the same folder, then rename) so that a failure is
// reported by the very write that failed and a crash never leaves a torn file. Reading
// and writing are one pass over the file each, whatever its size.
class ProfileFile
{
public:
    explicit ProfileFile(const std::string &path);

    // The absolute path, as used in error messages.
    const std::string &path() const { return m_path; }

    // All entries of the sections named `section`, read in one pass; empty when the file
    // or the section is missing or the file cannot be read.
    ProfileSection readSection(std::string_view section) const;

    // The trimmed value, or `fallback` when the file, the section or the key is missing
    // or the file cannot be read.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t fallback) const;

    // Sets keys in one rewrite, creating the file and the section when missing; other
    // sections, keys and comment lines stay as they are. Throws std::runtime_error("Unable
    // to write to <path>") when the file cannot be rewritten (the old file is then left
    // intact), and std::invalid_argument for names or values that cannot be stored in an
    // INI line. Temporary files that writers killed earlier left behind are removed.
    void writeStrings(std::string_view section, const ProfileValues &values);
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);

    // Makes the writes so far durable (syncs the folder that holds the renamed file).
    void flush();

private:
    [[noreturn]] void failWrite() const;

    std::string m_path;
    bool m_unsynced = false;
};

// Reads an integer value: optional leading blanks, an optional sign, then either a hex
// prefix ("$", "0x", "0X", "x", "X") with up to eight significant hex digits taken as a
// 32-bit pattern, or decimal digits within the int32 range; nothing may follow. Any
// other text gives `fallback`.
std::int32_t ReadProfileInt(std::string_view text, std::int32_t fallback);

// Decimal text of an integer as written to a profile file.
std::string ProfileIntText(std::int32_t value);
