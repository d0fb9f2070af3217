// The slots folder as the assistant sees it, for the beacon's tests: a
// private folder named by OQ_SLOTS_DIR, beacon files read back as JSON, and
// load requests written the way the assistant writes them (a temporary file
// renamed into place, missing members written as null).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <optional>

#include <juce_core/juce_core.h>

#include "temp_folder.h"

namespace oqhosttest {

// A folder of its own (not named after the test, so it sits beside a
// LibraryScope), removed at the end.
class ScratchFolder {
  public:
    ScratchFolder() { folder_.createDirectory(); }
    ~ScratchFolder() { folder_.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    juce::File operator/(const juce::String& relative) const { return folder_.getChildFile(relative); }

  private:
    juce::File folder_ = juce::File::createTempFile("oq-slots");
};

class SlotsScope {
  public:
    SlotsScope() : env_("OQ_SLOTS_DIR", (temp_ / "slots").getFullPathName().toStdString()) {
        ::mkdir((temp_ / "slots").getFullPathName().toRawUTF8(), 0700);
    }
    juce::File dir() const { return temp_ / "slots"; }
    juce::File beaconFile(const juce::String& id) const { return dir().getChildFile(id + ".json"); }
    juce::File requestFile(const juce::String& id) const { return dir().getChildFile(id + ".load.json"); }

    // The beacon file's object; void when it is missing or not JSON.
    juce::var beacon(const juce::String& id) const {
        const juce::File f = beaconFile(id);
        return f.existsAsFile() ? juce::JSON::parse(f.loadFileAsString()) : juce::var();
    }

    // A request with `req` and the package members; nullopt members are null.
    void request(const juce::String& id, std::optional<juce::String> req, std::optional<juce::String> pluginId,
                 std::optional<juce::String> version = juce::String("1.0.0"),
                 std::optional<juce::String> name = juce::String("Init Saw")) const {
        auto* object = new juce::DynamicObject();
        const juce::var json(object);
        const auto member = [](const std::optional<juce::String>& v) { return v ? juce::var(*v) : juce::var(); };
        object->setProperty("req", member(req));
        object->setProperty("pluginId", member(pluginId));
        object->setProperty("version", member(version));
        object->setProperty("name", member(name));
        rawRequest(id, juce::JSON::toString(json, true));
    }
    void rawRequest(const juce::String& id, const juce::String& text) const {
        const juce::File temp = dir().getChildFile(id + ".load.json." + juce::String::toHexString(++counter_) + ".tmp");
        temp.replaceWithText(text, false, false, nullptr);
        temp.moveFileTo(requestFile(id));
    }

    // Every file name in the folder, sorted.
    juce::StringArray names() const {
        juce::StringArray out;
        for (const auto& f : dir().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            out.add(f.getFileName());
        out.sort(false);
        return out;
    }

    const ScratchFolder& temp() const { return temp_; }

  private:
    ScratchFolder temp_;
    ScopedEnv env_;
    mutable std::atomic<int> counter_{0};
};

} // namespace oqhosttest
