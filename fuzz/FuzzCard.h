#pragma once

#include "CardInterface.h"
#include "FuzzInput.h"

// A card (and reader) whose every answer comes from the fuzzer's input: the
// ATR first, then one R-APDU per C-APDU, each a chunk with a two-byte length.
// A length with its top bit set is a reader failure instead of an answer
// (its low bits choose cancel, time-out or a broken link). Past the end of the
// input the link is broken.
class FuzzCard : public emv::CardInterface
{
public:
    static constexpr std::uint16_t IoFlag = 0x8000;

    explicit FuzzCard(FuzzInput &in)
        : m_in(in)
    {}

    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override { return answer(atr); }
    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override
    {
        // The reader cannot build a tunnel frame for a longer command.
        if (command.size() > emv::kMaxCommandApdu)
            return emv::CardIo::Failed;
        return answer(response);
    }
    emv::CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) override
    {
        out.assign(count, 0x5A);
        return emv::CardIo::Ok;
    }
    emv::CardIo enterPin(std::vector<std::uint8_t> &pinBlock) override
    {
        pinBlock.assign(8, 0x11);
        return emv::CardIo::Ok;
    }
    void display(const std::string &) override {}

    // The next chunk, for a caller that needs bytes rather than an R-APDU.
    QByteArray chunk() { return m_in.chunk(); }

private:
    emv::CardIo answer(std::vector<std::uint8_t> &out)
    {
        out.clear();
        if (m_in.atEnd())
            return emv::CardIo::Failed;
        const std::uint16_t length = m_in.word();
        if (length & IoFlag) {
            static constexpr emv::CardIo kIo[] = {emv::CardIo::Cancelled, emv::CardIo::TimedOut,
                                                  emv::CardIo::Failed};
            return kIo[(length & 0xFF) % 3];
        }
        const QByteArray bytes = m_in.bytes(length);
        out.assign(bytes.begin(), bytes.end());
        return emv::CardIo::Ok;
    }

    FuzzInput &m_in;
};
