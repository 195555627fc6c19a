#pragma once
#include <QString>

#include <optional>

class QMimeData;

// The first dropped entry as a local path, when it names an existing regular file.
std::optional<QString> DroppedFile(const QMimeData *data);
