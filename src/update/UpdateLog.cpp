/*
 * Defines the logging category for the update code's messages.
 */
#include "UpdateLog.h"

Q_LOGGING_CATEGORY(lcUpdate, "mira.update")
