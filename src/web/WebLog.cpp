/*
 * Defines the web page's logging category lcWeb under the name mira.web.
 */
#include "WebLog.h"

Q_LOGGING_CATEGORY(lcWeb, "mira.web")
