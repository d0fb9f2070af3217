// A throwaway home folder for tests of per-user folders: HOME points at a
// fresh temporary folder and the XDG variables are unset (or set by the
// test through setEnv), all restored when the object goes.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace oqtest {

class TempHome {
  public:
    TempHome() {
        root_ = juce::File::createTempFile("oq-home");
        root_.createDirectory();
        home_ = root_.getChildFile("home");
        home_.createDirectory();
        setEnv("HOME", home_.getFullPathName().toStdString());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"})
            setEnv(name, std::nullopt);
    }
    ~TempHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        root_.deleteRecursively();
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    void setEnv(const std::string& name, std::optional<std::string> value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // The temporary folder holding the home folder and anything else a test makes.
    const juce::File& root() const { return root_; }
    const juce::File& home() const { return home_; }

  private:
    juce::File root_;
    juce::File home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace oqtest
