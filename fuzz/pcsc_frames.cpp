// Replies of the PC/SC reader: the first answer of the tunnel, the reply
// frame, and the card fields of a swipe-style reply.
#include "PcscFrame.h"
#include "PcscTransport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    PcscTransport::frameTaken(reply);
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    if (!parsed.valid)
        return 0;
    if (parsed.data.size() > reply.size())
        std::abort();
    PcscFrame::statusText(parsed.status);
    QByteArray cardInfo, cardPwd, mac;
    if (PcscFrame::cardFields(parsed.data, &cardInfo, &cardPwd, &mac) &&
        cardInfo.size() + cardPwd.size() + mac.size() > parsed.data.size())
        std::abort();
    return 0;
}
