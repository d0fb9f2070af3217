// A process locale whose numbers use a decimal comma, for tests that prove a
// text does not follow the locale. Sets both the C locale (printf) and the
// global C++ locale, and puts the previous ones back when it goes away.
#pragma once

#include <locale>

namespace oqtest {

class CommaLocale {
  public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // True when a C locale with a decimal comma is in force (built into a
    // scratch folder with localedef when the system has none installed);
    // the C++ locale always is.
    bool cLocaleInForce() const { return cLocale_; }

  private:
    std::locale previous_;
    bool cLocale_ = false;
};

} // namespace oqtest
