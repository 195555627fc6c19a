#include "SceneText.h"

QString RemoveFileScheme(const QString &text)
{
    static const QString scheme = QStringLiteral("file://");
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(scheme, from, Qt::CaseSensitive)) >= 0;
         from = at + scheme.size())
        out += QStringView(text).mid(from, at - from);
    out += QStringView(text).mid(from);
    return out;
}
