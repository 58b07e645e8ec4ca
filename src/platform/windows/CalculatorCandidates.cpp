/*
 * On Windows, only the system calculator, found through the search path.
 */
#include "DesktopCalculator.h"

QStringList DesktopCalculator::candidates()
{
    return {QStringLiteral("calc.exe")};
}
