#pragma once

#include "CardProfile.h"
#include "SimBytes.h"
#include "TestPki.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace emvsim {

// A simulated EMV contact card: personalised from a profile and the test PKI,
// it answers C-APDUs the way a card would, including the profile's faults.
class SimCard
{
public:
    SimCard(const CardProfile &profile, const TestPki &pki);

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

    const Bytes &atr() const { return m_atr; }
    // Resets the selection state, as a card reset does.
    void powerOn();
    // One C-APDU in, the R-APDU (data and SW1 SW2) out.
    Bytes transmit(const Bytes &command);

    struct Exchange
    {
        Bytes command;
        Bytes response;
    };
    const std::vector<Exchange> &log() const { return m_log; }
    void clearLog() { m_log.clear(); }

    unsigned atc() const { return m_atc; }
    bool applicationBlocked() const { return m_blocked; }
    const std::vector<Bytes> &scriptCommands() const { return m_scriptCommands; }
    const Bytes &externalAuthData() const { return m_externalAuth; }
    // The personalised record (template included), empty when absent.
    Bytes record(int sfi, int number) const;
    // Replaces a record after personalisation, without signing it again.
    void overwriteRecord(int sfi, int number, const Bytes &record)
    {
        m_records[{sfi, number}] = record;
    }
    // Static data to authenticate as personalised (for checks in tests).
    const Bytes &staticData() const { return m_staticData; }

private:
    struct App
    {
        Bytes aid;
        std::string label;
        std::uint8_t priority = 0;
        std::string preferredName;
        bool blocked = false;
    };
    enum class Selected { None, Pse, App };

    void personalise(const CardProfile &profile, const TestPki &pki);
    Bytes buildRecord(const CardProfile::Lines &lines, const std::map<std::string, Bytes> &fills,
                      bool &complete);
    Bytes answer(const Bytes &command);
    Bytes t0Answer(const Bytes &command);
    Bytes getResponse(std::uint8_t le);
    Bytes select(const Bytes &command);
    Bytes readRecord(std::uint8_t p1, std::uint8_t p2);
    Bytes getProcessingOptions(const Bytes &data);
    Bytes generateAc(std::uint8_t p1, const Bytes &data);
    Bytes internalAuthenticate(const Bytes &data);
    Bytes getData(std::uint8_t p1, std::uint8_t p2);
    Bytes verify(const Bytes &data);
    Bytes fci(const App &app) const;
    bool fault(const std::string &key, Bytes &response) const;
    Bytes valueOf(std::uint32_t tag) const;
    Bytes unpredictableNumber(std::uint32_t cdolTag, const Bytes &data) const;
    static Bytes sw(std::uint16_t word) { return {std::uint8_t(word >> 8), std::uint8_t(word)}; }

    std::string m_error;
    Bytes m_atr;
    bool m_pse = true;
    std::string m_oda;
    std::vector<App> m_apps;
    Bytes m_fciExtra;
    std::map<std::pair<int, int>, Bytes> m_records;
    std::map<int, Bytes> m_pseRecords;
    std::map<std::uint32_t, Bytes> m_data; // the card's own objects, for GET DATA and DOLs
    std::map<std::string, std::string> m_faults;
    Bytes m_gpoResponse;
    std::string m_gacFormat = "80";
    std::string m_decision = "tc";
    Bytes m_cardKey;
    Bytes m_iad;
    Bytes m_staticData;
    const TestPki *m_pki = nullptr;

    Selected m_selected = Selected::None;
    int m_app = -1;
    Bytes m_lastSelectName;
    unsigned m_atc = 0;
    unsigned m_lastOnlineAtc = 0;
    std::string m_pin;
    int m_pinTries = 3;
    bool m_blocked = false;
    int m_gacCount = 0;
    Bytes m_pdolData, m_cdol1Data;
    Bytes m_signedPdolData; // what the combined signature claims was sent, when set
    bool m_t0 = false;
    std::size_t m_t0DataWith61 = 0;
    Bytes m_pending; // answer data waiting for GET RESPONSE
    Bytes m_externalAuth;
    std::vector<Bytes> m_scriptCommands;
    std::vector<Exchange> m_log;
    std::uint32_t m_dynamicCounter = 0;
};

} // namespace emvsim
