// A whole chip-card transaction against a card whose answers come from the
// fuzzer (FuzzCard), and, when the kernel goes online, the issuer's answer
// from the next chunk. Input: amount (4 bytes), the draw for random
// selection, an options byte (bit 0: merchant forces online), then the chunks.
#include "FuzzCard.h"
#include "Kernel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t amount = std::uint32_t(in.word()) << 16 | in.word();
    const int draw = 1 + in.byte() % 99;
    const std::uint8_t options = in.byte();

    FuzzCard card(in);
    emv::Kernel kernel(card);
    if (kernel.configure() != 0)
        std::abort();
    kernel.randomPercent = [draw] { return draw; };
    kernel.setAmount(amount);
    kernel.requestForceOnline(options & 1);

    int result = kernel.start();
    if (result == emv::ResultGoOnline) {
        const QByteArray answer = card.chunk();
        result = kernel.onlineResult(reinterpret_cast<const std::uint8_t *>(answer.constData()),
                                     std::size_t(answer.size()));
    }
    if (!emv::resultName(result))
        std::abort();
    kernel.iccData();
    kernel.panSequenceNumber();
    kernel.track2Text();
    return 0;
}
