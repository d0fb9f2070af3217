// The rules of one engine parameter between the places its value travels:
// the DAW's slot (a normalised value 0..1, its display text, typed text and
// a step count) and the faceplate page (the real value in the parameter's
// own terms). Every rule that depends on the parameter's kind is here, so
// the page's natives, the native grid, the slot parameters and the
// faceplate values cannot drift apart.
//
// A codec asks the engine (ranges, tapers, option texts, formatting), so it
// lives only while the host's lock is held; it keeps references only.
#pragma once

#include <juce_core/juce_core.h>

#include "host/core/plugin_view.h"
#include "oq_engine.h"

namespace oqhost {

// The step count the DAW sees for a continuous parameter.
inline constexpr int kContinuousSteps = 2147483647;

class ParamCodec {
  public:
    ParamCodec(oq_engine* engine, const ParamView& param) noexcept : engine_(engine), param_(param) {}

    // A value from the page: a toggle takes the value's truth, a choice the
    // option whose value text equals the value's text (the first option when
    // none does), anything else the number.
    float fromPage(const juce::var& value) const;
    // The value as the page reads it: a whole number (integer, rounded to
    // nearest), true from 0.5 up (toggle), the option's value text (choice;
    // void when the engine has no such option) or a number (continuous).
    juce::var toPage(float normalised) const;

    // The engine's display text of the value, as the DAW shows it.
    juce::String toText(float normalised) const;
    // Typed text: for a choice, the first option label equal to the trimmed
    // text (letter case ignored); otherwise the number the text starts with,
    // times 1000 when the text says "khz" (any case).
    float fromText(const juce::String& text) const;

    // The values the DAW may step through: an integer's whole numbers, a
    // toggle's two, a choice's options; kContinuousSteps otherwise.
    int steps() const;

  private:
    float normalisedOf(double real) const;

    oq_engine* engine_;
    const ParamView& param_;
};

} // namespace oqhost
