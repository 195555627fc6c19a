#include "Paths.h"

#include <QDir>
#include <QRegularExpression>

bool IsUrl(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    return text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        || scheme.match(text).hasMatch();
}

QString AbsolutePath(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + path);
}

QString FolderPath(const QString &path)
{
    QString p = QDir::cleanPath(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString WithTrailingSlash(const QString &folder)
{
    const QString p = FolderPath(folder);
    return p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/');
}

QString ProcessCurrentDir()
{
    return WithTrailingSlash(QDir::currentPath());
}

bool IsUnderFolder(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder
        || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}
