// Writes the seed inputs of the kernel_transaction harness: the answers the
// simulated cards give in a full transaction, in the harness's input format.
// Usage: fuzz-kernel-seeds <output folder>
#include "Kernel.h"
#include "SimCard.h"

#include <fstream>
#include <iostream>

namespace {

// Passes every command to a simulated card and keeps its answers as chunks.
class RecordingCard : public emv::CardInterface
{
public:
    // This keeps only a reference, so the SimCard must outlive the recorder, as sim does in main.
    explicit RecordingCard(emvsim::SimCard &card)
        : m_card(card)
    {}
    // The ATR becomes the first chunk, right after the header bytes that main writes.
    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override
    {
        m_card.powerOn();
        atr = m_card.atr();
        add(atr);
        return emv::CardIo::Ok;
    }
    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override
    {
        response = m_card.transmit(command);
        add(response);
        return emv::CardIo::Ok;
    }
    // The random bytes and the PIN block are fixed and go unrecorded, so the seed holds only what
    // the card answered.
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

    // Each answer is written as a two-byte length, high byte first, followed by its bytes. This is
    // the layout FuzzInput::chunk reads back.
    void add(const std::vector<std::uint8_t> &bytes)
    {
        m_out.push_back(char(bytes.size() >> 8));
        m_out.push_back(char(bytes.size() & 0xFF));
        m_out.append(bytes.begin(), bytes.end());
    }
    std::string m_out;

private:
    emvsim::SimCard &m_card;
};

} // namespace

int main(int argc, char **argv)
{
    // Without exactly one folder argument, nothing is written and the program exits with 2.
    if (argc != 2) {
        std::cerr << "usage: fuzz-kernel-seeds <output folder>\n";
        return 2;
    }
    emvsim::TestPki pki;
    // Five profiles times two option values make ten seed files per run.
    for (const char *name : {"sda", "dda", "cda", "dda-declines-online", "cda-large-keys"}) {
        for (const std::uint8_t options : {0, 1}) {
            emvsim::SimCard sim(emvsim::CardProfile::named(name), pki);
            RecordingCard card(sim);
            // The header holds the fields kernel_transaction reads before any chunk: four amount
            // bytes, the draw byte and the options byte.
            card.m_out = std::string("\x00\x00\x09\xC4", 4); // 25.00
            card.m_out += char(99);
            card.m_out += char(options);
            emv::Kernel kernel(card);
            kernel.configure();
            kernel.randomPercent = [] { return 99; };
            kernel.setAmount(2500);
            kernel.requestForceOnline(options & 1);
            int result = kernel.start();
            // When the kernel goes online, the issuer answer is recorded as one more chunk after
            // the card's answers, where the harness reads it.
            if (result == emv::ResultGoOnline) {
                const std::vector<std::uint8_t> answer = {0x8A, 0x02, 0x30, 0x30};
                card.add(answer);
                result = kernel.onlineResult(answer.data(), answer.size());
            }
            // For example, "dda" with options 1 gives "<folder>/dda-forced.bin".
            const std::string file =
                std::string(argv[1]) + "/" + name + (options ? "-forced" : "") + ".bin";
            // The stream is a temporary, so it closes at the end of this statement; a file that
            // fails to open is not reported.
            std::ofstream(file, std::ios::binary) << card.m_out;
            std::cout << file << ": " << emv::resultName(result) << ", " << kernel.apduCount()
                      << " commands\n";
        }
    }
    return 0;
}
