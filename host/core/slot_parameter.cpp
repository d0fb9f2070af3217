#include "host/core/slot_parameter.h"

#include "host/core/host.h"

namespace oqhost {

juce::String SlotParameter::idFor(int slot) {
    return "s" + juce::String(slot).paddedLeft('0', 2);
}

SlotParameter::SlotParameter(Host& host, int slot)
    : juce::AudioParameterFloat(juce::ParameterID(idFor(slot), 1), "P" + juce::String(slot),
                                juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f),
      host_(host), slot_(slot) {}

juce::String SlotParameter::getName(int maximumStringLength) const {
    juce::String shown;
    {
        const juce::ScopedLock guard(host_.lock);
        if (const ParamView* p = host_.boundParam(slot_))
            shown = p->name;
        else
            shown = "P" + juce::String(slot_);
    }
    return shown.substring(0, maximumStringLength);
}

int SlotParameter::getNumSteps() const {
    return host_.slotSteps(slot_);
}

bool SlotParameter::isDiscrete() const {
    return host_.slotSteps(slot_) != kContinuousSteps;
}

bool SlotParameter::isBoolean() const {
    const juce::ScopedLock guard(host_.lock);
    const ParamView* p = host_.boundParam(slot_);
    return p != nullptr && p->kind == 2;
}

juce::String SlotParameter::getText(float normalised, int maximumStringLength) const {
    return host_.slotText(slot_, normalised).substring(0, maximumStringLength);
}

float SlotParameter::getValueForText(const juce::String& text) const {
    return host_.slotValueForText(slot_, text);
}

} // namespace oqhost
