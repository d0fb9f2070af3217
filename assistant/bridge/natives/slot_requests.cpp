#include "slot_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "net/json_limits.h"
#include "net/json_text.h"
#include "net/random_hex.h"
#include "net/slot_files.h"
#include "net/slots.h"

namespace oq {
namespace {

// The file's own modification time (a link is not followed); nothing when
// it cannot be read.
std::optional<juce::int64> modifiedMs(const juce::File& file) {
    struct stat st {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &st) != 0) return std::nullopt;
    return static_cast<juce::int64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Whether a stale file may be deleted: its name is a beacon's, and it either
// holds no object (a damaged beacon) or one that names itself as beacons do
// ("id" is the file's name). So a JSON file of something else that happens
// to have such a name stays, in a folder shared with other files.
bool isBeaconOrDamaged(const juce::String& name, const juce::var& record) {
    if (!oq::slots::isBeaconFileName(name)) return false;
    return record.getDynamicObject() == nullptr || record.getProperty("id", {}).toString() + ".json" == name;
}

struct Listed {
    juce::int64 since;
    std::string id;
    juce::var record;
};

} // namespace

juce::Array<juce::var> listSlots(const juce::File& folder, juce::int64 nowMs) {
    if (!oq::slots::makePrivate(folder)) return {};
    std::vector<Listed> live;
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, "*.json")) {
        const juce::String name = file.getFileName();
        if (name.endsWith(".load.json")) continue;
        const std::optional<juce::String> text = oq::slots::readSlotFile(file);
        const juce::var record = text ? oq::net::parseBoundedJson(*text) : juce::var();
        // JUCE reads an array as an object too; a beacon is an object only.
        if (record.getDynamicObject() != nullptr) {
            const juce::int64 age = nowMs - static_cast<juce::int64>(record.getProperty("seen", 0));
            if (age < kSlotStaleMs) {
                // A "seen" in the future counts as live.
                if (age <= kSlotLiveMs)
                    live.push_back({static_cast<juce::int64>(record.getProperty("since", 0)),
                                    record.getProperty("id", {}).toString().toStdString(), record});
                continue;
            }
        }
        const std::optional<juce::int64> modified = modifiedMs(file);
        const bool fileIsOld = !modified || nowMs - *modified >= kSlotStaleMs;
        if (fileIsOld && isBeaconOrDamaged(name, record)) ::unlink(file.getFullPathName().toRawUTF8());
    }
    std::stable_sort(live.begin(), live.end(), [](const Listed& a, const Listed& b) {
        return a.since != b.since ? a.since < b.since : a.id < b.id;
    });
    juce::Array<juce::var> records;
    for (const Listed& each : live) records.add(each.record);
    return records;
}

juce::String requestLoad(const juce::File& folder, const juce::String& id, const juce::var& plugin) {
    if (!oq::slots::isSlotId(id) || !oq::slots::makePrivate(folder)) return {};
    struct stat st {};
    const juce::File beacon = oq::slots::beaconFile(folder, id);
    if (::lstat(beacon.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    const juce::String req = newRequestId();
    auto* request = new juce::DynamicObject();
    const juce::var json(request);
    request->setProperty("req", req);
    for (const char* key : {"pluginId", "version", "name"}) request->setProperty(key, plugin.getProperty(key, {}));
    const std::string text = oq::net::toJsonText(json);
    // The beacon removes a larger request unread: it would never be answered.
    if (static_cast<juce::int64>(text.size()) > oq::slots::kMaxSlotFileBytes) return {};
    if (!oq::slots::replaceFile(oq::slots::requestFile(folder, id),
                                juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))))
        return {};
    return req;
}

juce::String newRequestId() {
    const std::string hex = oq::net::randomHex(16);
    return juce::String(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                        "-" + hex.substr(20));
}

} // namespace oq
