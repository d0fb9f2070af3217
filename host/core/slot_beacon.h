// One instance's two files in the slots folder (oq::slots::dir()): the
// beacon "<id>.json", through which the assistant sees the instance (its
// track, colour and loaded package, and the outcome of the last load
// request), and the load request "<id>.load.json" that the assistant writes
// to ask the instance for a package.
//
// The beacon file is written at construction, then at least every 1.5 s (on
// every sixth 250 ms tick) or at the next tick after something changed. Each
// tick that is not busy with a request takes a waiting request by the rule
// of the slot files (oq::slots::takeRequest, net/slot_files.h: renamed to a
// private name first, read only when a small regular file, then deleted) and
// hands it to the handler. The handler's reply is recorded as "ok" or its
// error sentence.
//
// Before anything is written or taken the folder is checked
// (oq::slots::makePrivate): a folder of another user, or one that cannot be
// made 0700, gets no beacon and yields no requests.
//
// Threads: everything on the message thread (timer, writes, the handler and
// its reply), except construction (the plug-in's constructor thread, before
// the timer runs), setTrack and markDirty (any thread: they touch only the
// track texts under `lock_` and the atomic dirty flag). The destructor runs
// where the host's does; the host holds the message manager's lock around it
// when that is not the message thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "net/slot_files.h"

namespace oq::slots {

// A request file larger than this is removed unread.
inline constexpr juce::int64 kMaxRequestBytes = kMaxSlotFileBytes;

class Beacon : public juce::Timer {
  public:
    // Called exactly once per request with the error sentence, empty on success.
    using Reply = std::function<void(juce::String)>;
    using Handler = std::function<void(const juce::var& request, Reply reply)>;
    // "pluginId", "pluginName" and "version" of the loaded package.
    using StatusProvider = std::function<juce::var()>;
    // Milliseconds since 1970.
    using Clock = std::function<juce::int64()>;

    // Writes the beacon file at once and starts the 250 ms timer. `kind` is
    // "instrument" or "fx". An empty clock reads the system time.
    Beacon(juce::String kind, StatusProvider status, Handler handler, Clock clock = {});
    // Stops the timer and deletes both files; a reply arriving later is ignored.
    ~Beacon() override;
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    // The DAW's track name (trimmed) and colour; nothing for none. Any thread.
    void setTrack(std::optional<juce::String> name, std::optional<juce::Colour> colour);
    // Rewrites the beacon file at the next tick. Any thread.
    void markDirty() { dirty_.store(true); }

    // One tick: takes a waiting request unless busy, then writes when dirty
    // or on every sixth tick. Message thread (tests call it by hand).
    void timerCallback() override;
    // Rewrites the beacon file (temporary file, then rename). Message thread.
    void write();

    const juce::String& id() const { return id_; }
    // The two files in the current slots folder.
    juce::File beaconFile() const;
    juce::File requestFile() const;

    // Runs after a request was taken (renamed to its private name) and
    // before it is read; a seam for tests of a request arriving just then.
    std::function<void()> afterTake;

  private:
    void poll();

    Handler handler_;
    const juce::String id_;
    const juce::String kind_;
    StatusProvider status_;
    Clock clock_;
    juce::CriticalSection lock_; // guards track_ and colour_
    juce::String track_, colour_;
    juce::String req_, result_;
    std::atomic<bool> dirty_{false};
    bool busy_ = false;
    int ticks_ = 0;
    const juce::int64 since_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "#rrggbb" in lower case, alpha dropped.
juce::String colourText(juce::Colour colour);

// A random version-4 UUID text: 36 characters, lower-case hexadecimal.
juce::String makeInstanceId();

} // namespace oq::slots
