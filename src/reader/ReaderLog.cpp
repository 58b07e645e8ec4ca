/*
 * Defines the lcReader logging category, named mira.reader, that the reader code logs to.
 */
#include "ReaderLog.h"

Q_LOGGING_CATEGORY(lcReader, "mira.reader")
