// The DAW-facing slot parameters "s01" to "s64". A DAW keeps automation by
// parameter identity while packages change, so the host shows 64 generic
// parameters and binds each to the engine parameter whose manifest claims
// that slot. The value is always normalised (0 to 1); names, texts, steps and
// parsing come from the bound parameter through the host's slot bank, with
// plain fallbacks ("P5", three decimals) for an unbound slot. A maximum
// length of 0 or less asks for the whole text, as the framework's own
// callers (parameter attachments, value trees) use it.
//
// Values travel between the DAW and the engine without echoes; the bank
// owns that rule (host/core/slot_bank.h).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/param_codec.h"

namespace oqhost {

class SlotBank;

class SlotParameter : public juce::AudioParameterFloat {
  public:
    SlotParameter(SlotBank& bank, int slot);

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
    SlotBank& bank_;
    const int slot_;
};

} // namespace oqhost
