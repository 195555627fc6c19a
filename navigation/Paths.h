#pragma once

#include <QString>

// Path text conventions of the shell: folders end with "/" only at the root, the
// current-folder text always ends with "/".

// "scheme://..." or "file:..." texts name no local path.
bool IsUrl(const QString &text);

// The absolute, cleaned form of a path; relative paths resolve against the process's
// current folder.
QString AbsolutePath(const QString &path);

// A folder path without a trailing "/" (except the root itself).
QString FolderPath(const QString &path);

// A folder path with exactly one trailing "/".
QString WithTrailingSlash(const QString &folder);

// The process's current folder, always ending with "/".
QString ProcessCurrentDir();

// Whether `path` is `folder` or lies beneath it, compared by whole components
// ("/home2" is not under "/home"). Both must be absolute and clean.
bool IsUnderFolder(const QString &path, const QString &folder);
