// The DAW-facing slot parameters "s01" to "s64". A DAW keeps automation by
// parameter identity while packages change, so the host shows 64 generic
// parameters and binds each to the engine parameter whose manifest claims
// that slot. The value is always normalised (0 to 1); names, texts, steps and
// parsing come from the bound parameter through the host's slot services,
// with plain fallbacks ("P5", three decimals) for an unbound slot.
//
// Values travel both ways without echoes: the audio thread sends a slot's
// value to the engine when it differs from the host's slotValues entry and
// records it there; syncSlotsFromEngine moves the parameters to values the
// engine changed by itself (presets, restored state) and records them too.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace oqhost {

class Host;

class SlotParameter : public juce::AudioParameterFloat {
  public:
    SlotParameter(Host& host, int slot);

    // "s" and the slot number in two digits.
    static juce::String idFor(int slot);

    juce::String getName(int maximumStringLength) const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText(float normalised, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;

    int slotNumber() const noexcept { return slot_; }

  private:
    Host& host_;
    const int slot_;
};

// The step count the DAW sees for a continuous parameter.
inline constexpr int kContinuousSteps = 2147483647;

} // namespace oqhost
