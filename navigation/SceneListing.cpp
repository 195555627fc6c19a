#include "SceneListing.h"

#include <QFile>

#include <dirent.h>

QStringList ListScenes(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (name.endsWith(QLatin1String(".wrl"), Qt::CaseInsensitive))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}
