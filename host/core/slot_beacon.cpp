/*
 * Announces one plug-in instance in a shared folder and carries out package requests left there
 * for it. Each timer tick polls for a request before it decides whether the beacon is due, and a
 * request moves busy_, req_ and result_ from "loading" to its outcome with a write at both points.
 * Other threads only change the track texts and raise dirty_, leaving the file work to the next
 * tick.
 */
#include "host/core/slot_beacon.h"

#include <unistd.h>

#include "net/slot_files.h"
#include "net/slots.h"

namespace oq::slots {
namespace {

juce::int64 systemNow() {
    return juce::Time::currentTimeMillis();
}

} // namespace

juce::String colourText(juce::Colour colour) {
    // The padding keeps leading zeros: blue 0x0a alone gives "#00000a", not "#a".
    return "#" + juce::String::toHexString(static_cast<int>(colour.getARGB() & 0xffffffu)).paddedLeft('0', 6);
}

juce::String makeInstanceId() {
    juce::Random random;
    random.setSeedRandomly();
    juce::uint8 bytes[16];
    for (auto& b : bytes) b = static_cast<juce::uint8>(random.nextInt(256));
    // The masks keep the random low bits and fix the high ones: 0xab becomes 0x4b here, and 0xff
    // becomes 0xbf in byte 8.
    bytes[6] = static_cast<juce::uint8>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<juce::uint8>((bytes[8] & 0x3f) | 0x80); // variant: 8, 9, a or b
    juce::String text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text << "-";
        text << juce::String::toHexString(static_cast<int>(bytes[i])).paddedLeft('0', 2);
    }
    return text;
}

// since_ is read from clock_, and members initialise in declaration order, so clock_ must stay
// declared before since_.
Beacon::Beacon(juce::String kind, StatusProvider status, Handler handler, Clock clock)
    : handler_(std::move(handler)), id_(makeInstanceId()), kind_(std::move(kind)), status_(std::move(status)),
      clock_(clock ? std::move(clock) : Clock(systemNow)), since_(clock_()) {
    write();
    startTimer(250);
}

// Clearing the shared flag first turns a reply that is still outstanding into a no-op.
Beacon::~Beacon() {
    *alive_ = false;
    // Stopped before the files go, so that no later tick writes the beacon again.
    stopTimer();
    const juce::File folder = oq::slots::dir();
    for (const juce::File& f :
         {slots::beaconFile(folder, id_), slots::requestFile(folder, id_), slots::takenRequestFile(folder, id_)})
        ::unlink(f.getFullPathName().toRawUTF8());
}

juce::File Beacon::beaconFile() const {
    return slots::beaconFile(oq::slots::dir(), id_);
}

juce::File Beacon::requestFile() const {
    return slots::requestFile(oq::slots::dir(), id_);
}

void Beacon::setTrack(std::optional<juce::String> name, std::optional<juce::Colour> colour) {
    {
        const juce::ScopedLock guard(lock_);
        track_ = name ? name->trim() : juce::String();
        colour_ = colour ? colourText(*colour) : juce::String();
    }
    // Raised after the texts are stored, so the tick that sees the flag also finds the new texts.
    dirty_.store(true);
}

void Beacon::timerCallback() {
    poll();
    if (dirty_.load())
        write();
    else if (ticks_ >= 5)
        write();
    else
        ++ticks_;
}

void Beacon::poll() {
    // A request that arrives during a load stays in its file until the reply clears busy_.
    if (busy_) return;
    const juce::File folder = oq::slots::dir();
    if (!oq::slots::makePrivate(folder)) return;
    const juce::var request = takeRequest(folder, id_, afterTake);
    // JUCE counts an array as an object too; a request is a JSON object only.
    if (request.getDynamicObject() == nullptr || !handler_) return;
    // Set before the handler runs, because the handler may reply before it returns; setting the
    // state afterwards would overwrite that outcome.
    busy_ = true;
    req_ = request["req"].toString();
    result_ = "loading";
    write();
    // The lambda holds its own share of the flag and tests it before touching a member, since the
    // beacon may be gone by then. The req comparison drops a reply that belongs to an earlier
    // request.
    handler_(request, [this, alive = alive_, req = req_](juce::String text) {
        if (!*alive || req_ != req) return;
        busy_ = false;
        result_ = text.isEmpty() ? juce::String("ok") : text;
        write();
    });
}

void Beacon::write() {
    ticks_ = 0;
    // Cleared before the texts are read: a setTrack during this write raises it again and gets its
    // own write.
    dirty_.store(false);
    juce::String track, colour;
    {
        const juce::ScopedLock guard(lock_);
        track = track_;
        colour = colour_;
    }
    // Called after lock_ is released, so the provider never runs under it. Without a provider the
    // status is void and its three fields are written empty.
    const juce::var status = status_ ? status_() : juce::var();

    auto* record = new juce::DynamicObject();
    const juce::var json(record);
    record->setProperty("id", id_);
    record->setProperty("kind", kind_);
    record->setProperty("track", track);
    record->setProperty("colour", colour);
    record->setProperty("pluginId", status["pluginId"].toString());
    record->setProperty("pluginName", status["pluginName"].toString());
    record->setProperty("version", status["version"].toString());
    record->setProperty("seen", clock_());
    record->setProperty("since", since_);
    record->setProperty("req", req_);
    record->setProperty("result", result_);

    const juce::File folder = oq::slots::dir();
    // If the folder is refused, this write is skipped and a later periodic one tries again.
    if (!oq::slots::makePrivate(folder)) return;
    replaceFile(slots::beaconFile(folder, id_), juce::JSON::toString(json, true));
}

} // namespace oq::slots
