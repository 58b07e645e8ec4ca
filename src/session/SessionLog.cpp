/*
 * Defines the lcSession logging category, "mira.session", for session warnings.
 */
#include "SessionLog.h"

Q_LOGGING_CATEGORY(lcSession, "mira.session")
