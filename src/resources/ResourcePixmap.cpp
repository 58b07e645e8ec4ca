#include "ResourcePixmap.h"

#include "ResourceCatalog.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmapCache>
#include <QStringList>

using namespace Qt::StringLiterals;

QPixmap ResourcePixmap::load(const QString &name)
{
    // On a screen of twice the density or more, a picture drawn to PNG while
    // building has its "@2x" twin, drawn at twice the size: scaling the
    // plain one up would blur it.
    const bool dense =
        qGuiApp && qGuiApp->devicePixelRatio() > 1.0 && format(name) == QByteArrayLiteral("png");
    // Cached as QPixmap's own loading caches: pages draw some pictures on
    // every paint.
    const QString key = u"mira-picture:"_s + name + (dense ? u"@2x"_s : QString());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImageReader reader;
    if (dense) {
        reader.setFileName(name + u"@2x"_s);
        reader.setFormat(QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        pixmap = QPixmap::fromImageReader(&reader);
        pixmap.setDevicePixelRatio(2.0);
    }
    if (pixmap.isNull()) {
        open(&reader, name);
        pixmap = QPixmap::fromImageReader(&reader);
    }
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QSize ResourcePixmap::size(const QString &name)
{
    QImageReader reader;
    open(&reader, name);
    return reader.size();
}

void ResourcePixmap::open(QImageReader *reader, const QString &name)
{
    reader->setFileName(name);
    reader->setFormat(format(name));
    // Told the type, the reader still asks every image plugin whether it reads
    // that type, loading them all, unless it is told not to guess.
    reader->setAutoDetectImageFormat(reader->format().isEmpty());
}

QByteArray ResourcePixmap::format(const QString &name)
{
    static const QStringList gifNames = {
#include "GifNames.inc"
    };
    if (gifNames.contains(name))
        return QByteArrayLiteral("gif");
    static const QStringList pngNames = {
#include "PngNames.inc"
    };
    if (pngNames.contains(name))
        return QByteArrayLiteral("png");
    static const QStringList allNames = ResourceCatalog::imageNames();
    return allNames.contains(name) ? QByteArrayLiteral("svg") : QByteArray();
}
