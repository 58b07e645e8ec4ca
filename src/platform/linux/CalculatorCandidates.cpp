/*
 * The Linux names, tried in this order through the search path.
 */
#include "DesktopCalculator.h"

QStringList DesktopCalculator::candidates()
{
    return {QStringLiteral("gnome-calculator"), QStringLiteral("kcalc"),
            QStringLiteral("galculator"), QStringLiteral("xcalc")};
}
