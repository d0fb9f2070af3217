/*
 * Switches the process to comma-decimal number formatting while a CommaLocale lives: C++ streams
 * through a custom numpunct facet, the C library through German locale data, which localedef
 * builds in the test temp directory if setlocale can't find it.
 */
#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace oqtest {
namespace {

struct CommaNumbers : std::numpunct<char> {
    // With the grouping of three below, a stream in fixed notation shows 1234567.5 as 1.234.567,5.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

bool setGermanCLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
    const std::string dir = ::testing::TempDir() + "oq_locales";
    const std::string command =
        "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

} // namespace

CommaLocale::CommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaNumbers))) {
    cLocale_ = setGermanCLocale();
    if (cLocale_) {
        // Formatting a real number confirms that printf now uses the comma; otherwise cLocale_
        // drops back to false.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        cLocale_ = std::string(probe) == "1,5";
    }
}

CommaLocale::~CommaLocale() {
    // Goes first because restoring a named C++ locale also sets the C locale, which this call
    // would otherwise overwrite.
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous_);
}

} // namespace oqtest
