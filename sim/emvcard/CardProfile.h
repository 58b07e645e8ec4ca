#pragma once

#include "SimBytes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace emvsim {

// A card profile: the card's applications, its data and its behaviour, read
// from a small text file of [sections] holding "key = value" lines.
//
//   [card]        atr, pse (yes/no), oda (none/sda/dda/cda), atc, last_online_atc,
//                 pin, pin_tries, decision (tc/arqc/aac: the most the card grants
//                 in the first GENERATE AC), gac_format (77/80), card_key,
//                 cda_pdol_data (the PDOL data the combined signature covers in
//                 place of the data received), t0 (yes: answers as a T=0 card:
//                 61xx and GET RESPONSE for case 4 data, a warning 62xx/63xx
//                 alone with its data kept for GET RESPONSE, 6Cxx to Le 00 of
//                 a case 2 command), t0_data_with_61 (bytes sent along with 61xx)
//   [app]         aid, label, priority, preferred_name (one section per application)
//   [fci]         extra objects of the FCI proprietary template, "TAG = hex"
//   [gpo]         format (77/80) and the objects 82 and 94 (plus any others for 77)
//   [record S N]  the objects of record N of SFI S, "TAG = hex", in order; the
//                 values @issuer_cert @issuer_remainder @issuer_exponent @icc_cert
//                 @icc_remainder @icc_exponent @ssad @ca_index are filled in from
//                 the test PKI; "raw = hex" gives the whole record as is
//   [fault]       "COMMAND = SW" overrides: SELECT <aid|PSE>, SELECT_NEXT <aid>, GPO,
//                 READ <sfi> <rec>, GETDATA <tag>, INTAUTH, GAC1, GAC2, EXTAUTH,
//                 SCRIPT <n>, GETRESPONSE, "GAC1_CID = hex" and "GAC2_CID = hex"
//                 force the CID of the first and the second answer
class CardProfile
{
public:
    using Lines = std::vector<std::pair<std::string, std::string>>;
    struct Section
    {
        std::string name;
        Lines lines;
    };

    bool load(const std::string &path);
    bool parse(const std::string &text);
    // Loads a profile by name from the simulator's profile folder.
    static CardProfile named(const std::string &name);

    // First value of `key` in the first section called `section`.
    std::string value(const std::string &section, const std::string &key,
                      const std::string &fallback = {}) const;
    // Replaces (or adds) a key in the first such section, creating the section.
    void set(const std::string &section, const std::string &key, const std::string &value);
    void remove(const std::string &section, const std::string &key);
    // Appends a new section (e.g. a further [app]).
    void addSection(const std::string &name, const Lines &lines)
    {
        m_sections.push_back({name, lines});
    }
    const std::vector<Section> &sections() const { return m_sections; }
    std::string error() const { return m_error; }

private:
    Section &sectionFor(const std::string &name);
    std::vector<Section> m_sections;
    std::string m_error;
};

} // namespace emvsim
