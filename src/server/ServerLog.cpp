/*
 * Defines lcServer, the logging category of the server-side warnings.
 */
#include "ServerLog.h"

Q_LOGGING_CATEGORY(lcServer, "mira.server")
