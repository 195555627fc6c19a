#pragma once

#include <QString>

// Removes every "file://" (lower case only) in one left-to-right pass: text joined by a
// removal is not searched again, so "fifile://le://x" becomes "file://x".
QString RemoveFileScheme(const QString &text);
