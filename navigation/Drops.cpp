#include "Drops.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

std::optional<QString> DroppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return std::nullopt;
    const QString path = urls.first().toLocalFile(); // percent-decoded
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return std::nullopt;
    return info.absoluteFilePath();
}
