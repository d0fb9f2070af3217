// Scratch folders and environment variables for the host's tests, both put
// back when the test ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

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

class ScopedEnv {
  public:
    // Sets `name` to `value`, or unsets it for nullopt.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace oqhosttest
