/*
 * Defines lcSale, the sale logging category, filtered in Qt's logging rules as mira.sale.
 */
#include "SaleLog.h"

Q_LOGGING_CATEGORY(lcSale, "mira.sale")
