/*
 * Defines the mira.chipcard logging category for the chip card code.
 */
#include "ChipcardLog.h"

Q_LOGGING_CATEGORY(lcChipcard, "mira.chipcard")
