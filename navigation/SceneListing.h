#pragma once

#include <QString>
#include <QStringList>

// Names of the entries of `folder` ending in ".wrl" in any letter case, in the order the
// file system returns them (not sorted). Hidden entries and folders with such names are
// included; a missing or unreadable folder gives an empty list.
QStringList ListScenes(const QString &folder);
