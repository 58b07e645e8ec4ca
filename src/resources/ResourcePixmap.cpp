#include "ResourcePixmap.h"

#include "ResourceCatalog.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QPixmap ResourcePixmap::load(const QString &name)
{
    return QPixmap(name, format(name).constData());
}

QByteArray ResourcePixmap::format(const QString &name)
{
    static const QStringList gifNames = {
#include "GifNames.inc"
    };
    if (gifNames.contains(name))
        return QByteArrayLiteral("gif");
    static const QStringList allNames = ResourceCatalog::imageNames();
    return allNames.contains(name) ? QByteArrayLiteral("svg") : QByteArray();
}
