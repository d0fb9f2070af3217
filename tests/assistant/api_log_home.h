// api.log is one per process and placed by the folders of its first use:
// tests that read it put it in a folder of its own, which outlives the
// temporary homes they make and remove. Registered once per test program
// (::testing::AddGlobalTestEnvironment).
#pragma once

#include "natives/api_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oqtest {

class ApiLogHome : public ::testing::Environment {
  public:
    void SetUp() override {
        folder_ = juce::File::createTempFile("oq-api-log");
        folder_.createDirectory();
        const char* old = std::getenv("XDG_DATA_HOME");
        const std::string saved = old != nullptr ? old : "";
        ::setenv("XDG_DATA_HOME", folder_.getFullPathName().toRawUTF8(), 1);
        oq::apiLogFile();
        if (old != nullptr)
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { folder_.deleteRecursively(); }

  private:
    juce::File folder_;
};

} // namespace oqtest
