/*
 * Reads the style sheet resource once and caches it in a function-local static; if the file fails
 * to open, the text is empty.
 */
#include "SharedStyleSheet.h"

#include <QFile>

QString SharedStyleSheet::text()
{
    static const QString sheet = [] {
        QFile file(QStringLiteral(":/qss/mira"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return sheet;
}
