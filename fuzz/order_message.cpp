// An order handed over by another program: the command-line argument or the
// single-instance message.
#include "OrderMessage.h"

#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString message =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const OrderMessage order = OrderMessage::parse(message);
    if (order.isValid()) {
        // Only a web address to return to may get through.
        const QString scheme = QUrl(order.callbackUrl).scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            std::abort();
    }
    return 0;
}
