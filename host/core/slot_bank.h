// The 64 DAW slots of one host: their parameters (owned by the processor),
// the engine parameter each slot is bound to, and the value last exchanged
// with the engine per slot. The bank is the one owner of the rule that keeps
// values from echoing between the DAW and the engine:
// - the audio thread sends a bound slot whose parameter differs from the
//   value last exchanged, and records it (sendChanged);
// - a load binds the slots anew and publishes the engine's values for them
//   (bind under the host's lock, then publish);
// - the editor's timer publishes only values the engine moved by itself
//   (syncFromEngine): a parameter that differs while the engine still holds
//   the value last exchanged is the DAW's change on its way to the next
//   block, and publishing the engine's value would undo it.
// Publishing sets each parameter after the host's lock is released (the
// setters call into the DAW) and only then records the value as exchanged,
// unless a block recorded another value since the decision. A block running
// in between thus either sends the new value (an echo of the engine's own,
// harmless) or leaves the slot for the next block to send; it never leaves
// the engine on the DAW's old value, and an untouched slot is not echoed.
//
// Threads: sendChanged on the audio thread (atomics only, no lock). The rest
// on the message thread or the thread the DAW saves and restores state on;
// everything that reads the engine or the bound parameters takes the host's
// recursive lock itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "host/core/plugin_view.h"
#include "oq_engine.h"

namespace oqhost {

class SlotParameter;

inline constexpr int kSlotCount = 64;

class SlotBank {
  public:
    // `lock` guards the engine; the engine outlives the bank.
    SlotBank(juce::CriticalSection& lock, oq_engine* engine);
    SlotBank(const SlotBank&) = delete;
    SlotBank& operator=(const SlotBank&) = delete;

    // Registers the parameter of its slot; processor construction only.
    void attach(SlotParameter& parameter);
    // The parameter of slot 1..64; null for a slot without one.
    SlotParameter* parameter(int slot) const noexcept;
    // The engine parameter index slot 1..64 is bound to, −1 when unbound.
    // Any thread.
    int binding(int slot) const noexcept;
    bool isBound(int slot) const noexcept { return binding(slot) >= 0; }

    // A value to publish, with the value last exchanged as it stood when the
    // new value was decided.
    struct Update {
        std::optional<float> value;
        float snapshot = 0.0f;
    };
    using Updates = std::array<Update, kSlotCount>;
    // Binds every slot to the parameter of `params` that claims it (the
    // others unbound) and decides their values: the engine's for a bound
    // slot, 0 for an unbound one. Under the host's lock (taken; a load
    // already holds it), which the caller releases before publishing.
    Updates bind(const std::vector<ParamView>& params);
    void publish(const Updates& updates);
    // Publishes the values the engine changed by itself (presets, restored
    // state) to the parameters. Message thread.
    void syncFromEngine();
    // Sends each bound slot whose parameter differs from the value last
    // exchanged to the engine at offset 0, and records it. Audio thread.
    void sendChanged() noexcept;

    // The bound parameter of a slot, or the one with that page id; null when
    // none. The pointer holds until the next bind; read under the host's lock.
    const ParamView* bound(int slot) const;
    const ParamView* boundWithId(const juce::String& id) const;

    // What the slot parameter shows: the bound parameter's name, else "P"
    // and the slot number.
    juce::String name(int slot) const;
    // The engine's text of a bound slot's value; otherwise the number with
    // three decimals.
    juce::String text(int slot, float normalised) const;
    // Typed text for a bound slot (ParamCodec::fromText); the plain number
    // of the text for an unbound one.
    float valueForText(int slot, const juce::String& text) const;
    // ParamCodec::steps of the bound parameter; kContinuousSteps unbound.
    int steps(int slot) const;
    bool isBoolean(int slot) const;

    // The bound parameters' current values as the page reads them
    // (ParamCodec::toPage), keyed by parameter id; a value the codec has no
    // page form for is left out.
    juce::var pageValues() const;

    // The plug-in state's record of the bound slots: "slot=value" with nine
    // decimals, joined by ";".
    juce::String stateText() const;
    // Sets the bound slots' parameters from such a record (notifying the
    // DAW); entries of unbound or unknown slots are skipped. Not under the
    // host's lock.
    void restoreStateText(const juce::String& text);

  private:
    juce::CriticalSection& lock_;
    oq_engine* const engine_;
    std::array<SlotParameter*, kSlotCount> parameters_{};
    // Engine parameter index per slot, −1 when unbound; read by the audio thread.
    std::array<std::atomic<int>, kSlotCount> binding_;
    // The value last exchanged with the engine per slot.
    std::array<std::atomic<float>, kSlotCount> exchanged_;
    // Odd while the audio thread sends a value (records it as exchanged,
    // then tells the engine); one more when it is done. syncFromEngine reads
    // the two as a pair only while this stays even and unchanged: between
    // the two steps the DAW's value in flight would look like a change the
    // engine made, and publishing the engine's old value would undo it.
    std::atomic<std::uint32_t> sending_{0};
    std::vector<ParamView> bound_; // under the lock
};

} // namespace oqhost
