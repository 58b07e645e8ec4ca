#pragma once

#include <cstdint>
#include <string>

// The Windows test programs have no QtTest: this counts checks, prints each
// failed one with what was expected, and ends with "N passed, N failed".
class CheckLog
{
public:
    // Records one check; a failure prints `what`.
    bool check(bool ok, const std::string &what);
    bool equal(const std::string &actual, const std::string &expected, const std::string &what);
    bool equal(std::int64_t actual, std::int64_t expected, const std::string &what);
    // Prints the totals; the program's exit code (0 only when nothing failed
    // and something was checked).
    int finish() const;

private:
    int m_passed = 0;
    int m_failed = 0;
};
