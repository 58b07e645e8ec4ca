#include "ReaderPortRules.h"

namespace {

// The low byte of each character, ASCII letters in upper case; the text ends
// at the first terminating zero (the end of the list's first string).
QString lowBytesUpper(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const uchar low = uchar(c.unicode() & 0xFF);
        if (low == 0)
            break;
        out.append(QChar(low >= 'a' && low <= 'z' ? low - 'a' + 'A' : low));
    }
    return out;
}

} // namespace

namespace ReaderPortRules {

std::optional<QString> matchWindowsPort(QStringView hardwareIds, QStringView friendlyName)
{
    const QString ids = lowBytesUpper(hardwareIds);
    if (!ids.contains(QLatin1StringView("VID_03EB")) ||
        !ids.contains(QLatin1StringView("PID_6133")) || !ids.contains(QLatin1StringView("MI_00")))
        return std::nullopt;
    const QString name = lowBytesUpper(friendlyName);
    const qsizetype open = name.indexOf(QLatin1StringView("(COM"));
    const qsizetype close = name.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    return QStringLiteral("\\\\.\\") + name.mid(open + 1, close - open - 1);
}

bool matchUsbInterface(QStringView vendorId, QStringView productId, QStringView interfaceNumber)
{
    return vendorId.trimmed().compare(QLatin1StringView("03eb"), Qt::CaseInsensitive) == 0 &&
           productId.trimmed().compare(QLatin1StringView("6133"), Qt::CaseInsensitive) == 0 &&
           interfaceNumber.trimmed() == QLatin1StringView("00");
}

} // namespace ReaderPortRules
