/*
 * Answers the DAW's questions about one slot by asking the slot bank on each call, so the answers
 * follow the current binding while the id and the 0 to 1 range stay fixed.
 */
#include "host/core/slot_parameter.h"

#include "host/core/slot_bank.h"

namespace oqhost {
namespace {

// The whole text when the caller sets no limit (0 or less).
juce::String fitted(const juce::String& text, int maximumStringLength) {
    return maximumStringLength > 0 ? text.substring(0, maximumStringLength) : text;
}

} // namespace

// Slot 5 gives "s05". DAW projects refer to parameters by this id, so changing its form would
// detach saved automation.
juce::String SlotParameter::idFor(int slot) {
    return "s" + juce::String(slot).paddedLeft('0', 2);
}

SlotParameter::SlotParameter(SlotBank& bank, int slot)
    : juce::AudioParameterFloat(juce::ParameterID(idFor(slot), 1), "P" + juce::String(slot),
                                juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f),
      bank_(bank), slot_(slot) {}

juce::String SlotParameter::getName(int maximumStringLength) const {
    return fitted(bank_.name(slot_), maximumStringLength);
}

int SlotParameter::getNumSteps() const {
    return bank_.steps(slot_);
}

// Derived from the same step count as getNumSteps, so the two agree for a given binding.
bool SlotParameter::isDiscrete() const {
    return bank_.steps(slot_) != kContinuousSteps;
}

bool SlotParameter::isBoolean() const {
    return bank_.isBoolean(slot_);
}

juce::String SlotParameter::getText(float normalised, int maximumStringLength) const {
    return fitted(bank_.text(slot_, normalised), maximumStringLength);
}

float SlotParameter::getValueForText(const juce::String& text) const {
    return bank_.valueForText(slot_, text);
}

} // namespace oqhost
