#pragma once

#include "CardInterface.h"
#include "SimCard.h"

#include <string>
#include <vector>

// The kernel's card seam in front of a simulated card, with the reader's
// services and switchable reader failures.
class SimCardDevice : public emv::CardInterface
{
public:
    explicit SimCardDevice(emvsim::SimCard &card)
        : m_card(&card)
    {}
    // Another card in the same reader.
    void insert(emvsim::SimCard &card) { m_card = &card; }

    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override
    {
        atr.clear();
        if (!cardPresent)
            return emv::CardIo::Ok;
        m_card->powerOn();
        atr = m_card->atr();
        return emv::CardIo::Ok;
    }

    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override
    {
        ++exchanges;
        if (failAtExchange > 0 && exchanges >= failAtExchange)
            return failWith;
        // The reader cannot build a tunnel frame for a longer command.
        if (command.size() > emv::kMaxCommandApdu)
            return emv::CardIo::Failed;
        response = m_card->transmit(command);
        return emv::CardIo::Ok;
    }

    emv::CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) override
    {
        out.clear();
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(std::uint8_t(0x11 * (i + 1) + randomCalls));
        ++randomCalls;
        return emv::CardIo::Ok;
    }

    emv::CardIo enterPin(std::vector<std::uint8_t> &pinBlock) override
    {
        ++pinEntries;
        pinBlock = pinAnswer;
        return pinResult;
    }

    void display(const std::string &text) override { messages.push_back(text); }

    bool cardPresent = true;
    int failAtExchange = 0; // 1-based exchange that fails, 0 none
    emv::CardIo failWith = emv::CardIo::Failed;
    std::vector<std::uint8_t> pinAnswer = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    emv::CardIo pinResult = emv::CardIo::Ok;
    int exchanges = 0;
    int randomCalls = 0;
    int pinEntries = 0;
    std::vector<std::string> messages;

private:
    emvsim::SimCard *m_card;
};
