// The program's JSON reader on the text of a server reply, and the writer on
// whatever the reader accepted: what the writer produces must read back.
#include "JsonCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    bool ok = false;
    const QVariant value = JsonCodec::parse(text, ok);
    if (!ok)
        return 0;
    bool written = false;
    const QByteArray json = JsonCodec::serialize(value, written);
    if (!written)
        return 0;
    bool again = false;
    JsonCodec::parse(QString::fromUtf8(json), again);
    if (!again)
        std::abort();
    return 0;
}
