/*
 * Reads profile text into an ordered list of named sections, each an ordered list of key and value
 * pairs, and looks values up, changes or removes them. load reads the whole file and hands it to
 * parse, which rebuilds every section from the text. value, set and remove act on the first
 * section of a given name. A failure is kept as text for error().
 */
#include "CardProfile.h"

#include <fstream>
#include <sstream>

namespace emvsim {

namespace {
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}
} // namespace

bool CardProfile::load(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        m_error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

CardProfile CardProfile::named(const std::string &name)
{
    CardProfile p;
    // load's result is not checked: a missing file gives an empty profile whose error() tells why.
    p.load(std::string(EMVCARDSIM_PROFILE_DIR) + "/" + name + ".card");
    return p;
}

bool CardProfile::parse(const std::string &text)
{
    // m_error is not cleared, and on a failure the sections read before the bad line are kept.
    m_sections.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        // Only a whole line can be a comment: a '#' after a value stays part of the value.
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                m_error = "bad section at line " + std::to_string(number);
                return false;
            }
            // The text between the brackets is trimmed, so "[ record 1 2 ]" gives the name "record
            // 1 2".
            m_sections.push_back({trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const auto eq = line.find('=');
        // A key line before any section header is an error.
        if (eq == std::string::npos || m_sections.empty()) {
            m_error = "bad line " + std::to_string(number);
            return false;
        }
        // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c". A repeated
        // key is kept twice, and value() returns the first one.
        m_sections.back().lines.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return true;
}

std::string CardProfile::value(const std::string &section, const std::string &key,
                               const std::string &fallback) const
{
    for (const Section &s : m_sections) {
        if (s.name != section)
            continue;
        for (const auto &[k, v] : s.lines) {
            if (k == key)
                return v;
        }
        // Later sections with the same name are never searched.
        return fallback;
    }
    return fallback;
}

CardProfile::Section &CardProfile::sectionFor(const std::string &name)
{
    for (Section &s : m_sections) {
        if (s.name == name)
            return s;
    }
    m_sections.push_back({name, {}});
    return m_sections.back();
}

void CardProfile::set(const std::string &section, const std::string &key, const std::string &value)
{
    Section &s = sectionFor(section);
    for (auto &[k, v] : s.lines) {
        if (k == key) {
            v = value;
            return;
        }
    }
    s.lines.emplace_back(key, value);
}

void CardProfile::remove(const std::string &section, const std::string &key)
{
    // A missing section is created here, left empty, even though nothing is removed.
    Section &s = sectionFor(section);
    std::erase_if(s.lines, [&](const auto &line) { return line.first == key; });
}

} // namespace emvsim
