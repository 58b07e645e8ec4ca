#pragma once

#include "Kernel.h"
#include "SimCard.h"
#include "SimCardDevice.h"
#include "TestPki.h"

#include <memory>
#include <string>
#include <vector>

// One simulated card in front of a kernel configured with the test CA key,
// in plain C++ for the Windows build (no QtTest there). The same set-up as
// the Linux kernel tests' harness: the kernel's override folder holds the
// test CA key, the card is personalised from an editable profile.
class PlainKernelHarness
{
public:
    static emvsim::TestPki &pki();

    explicit PlainKernelHarness(const std::string &profileName);
    ~PlainKernelHarness();
    PlainKernelHarness(const PlainKernelHarness &) = delete;
    PlainKernelHarness &operator=(const PlainKernelHarness &) = delete;

    // Edits the card profile: "section/key = value" entries separated by ';',
    // a value of "-" removes the key.
    void edit(const std::string &edits);
    // Personalises the card from the profile and configures the kernel.
    emv::Kernel &build();

    // Upper-case hex of every C-APDU the card received, in order.
    std::vector<std::string> commands() const;
    std::vector<std::string> commandsStartingWith(const std::string &prefix) const;
    // The whole exchange, one "C-APDU -> R-APDU" line each.
    std::string transcript() const;
    // Upper-case hex of a data object in the kernel's store.
    std::string value(std::uint32_t tag) const;
    bool saidMessage(const std::string &text) const;

    std::string dir;
    emvsim::CardProfile profile;
    std::unique_ptr<emvsim::SimCard> card;
    std::unique_ptr<SimCardDevice> device;
    std::unique_ptr<emv::Kernel> kernel;
    int configured = -1;
    std::vector<std::string> messages;
};
