/*
 * Returns the generated image names from ImageNames.inc, sorted.
 */
#include "ResourceCatalog.h"

using namespace Qt::StringLiterals;

QStringList ResourceCatalog::imageNames()
{
    QStringList names = {
#include "ImageNames.inc"
    };
    names.sort();
    return names;
}
