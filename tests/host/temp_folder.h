// Scratch folders and environment variables for the host's tests, both put
// back when the test ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "support/scoped_env.h"

namespace oqhosttest {

class TempFolder {
  public:
    TempFolder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("oq-host-" + juce::String(::getpid()) + "-" + test->test_suite_name() + "-" +
                                    test->name());
        folder_.deleteRecursively();
        folder_.createDirectory();
    }
    ~TempFolder() {
        // A test may have taken the write permission away.
        folder_.setReadOnly(false, true);
        folder_.deleteRecursively();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& path() const { return folder_; }
    juce::File operator/(const juce::String& relative) const { return folder_.getChildFile(relative); }

  private:
    juce::File folder_;
};

using oqtest::ScopedEnv;

} // namespace oqhosttest
