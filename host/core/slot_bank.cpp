// The host's slot services: what each slot parameter shows and parses, and
// the engine-to-DAW direction of slot values.
#include <cmath>
#include <optional>

#include "host/core/host.h"
#include "host/core/slot_parameter.h"

namespace oqhost {

const ParamView* Host::boundParam(int slot) const {
    const juce::ScopedLock guard(lock);
    for (const ParamView& p : pluginView.params)
        if (p.slot == slot) return &p;
    return nullptr;
}

int Host::slotSteps(int slot) const {
    const juce::ScopedLock guard(lock);
    const ParamView* p = boundParam(slot);
    if (p == nullptr) return kContinuousSteps;
    oq_param_info info{};
    if (oq_param_get_info(engine.get(), p->index, &info) != 0) return kContinuousSteps;
    switch (info.type) {
    case 1:
        return static_cast<int>(std::trunc(info.max - info.min)) + 1;
    case 2:
        return 2;
    case 3:
        return info.optionCount;
    default:
        return kContinuousSteps;
    }
}

juce::String Host::slotText(int slot, float value) const {
    const juce::ScopedLock guard(lock);
    if (slot >= 1 && slot <= kSlotCount && pluginView.id.isNotEmpty()) {
        if (const int index = slotMap[static_cast<std::size_t>(slot - 1)].load(); index >= 0) {
            char buffer[64] = {};
            oq_param_format(engine.get(), index, buffer, sizeof buffer,
                            oq_param_from_normalized(engine.get(), index, value));
            return juce::String::fromUTF8(buffer);
        }
    }
    return juce::String(value, 3);
}

float Host::slotValueForText(int slot, const juce::String& textIn) const {
    const juce::ScopedLock guard(lock);
    const int index = slot >= 1 && slot <= kSlotCount ? slotMap[static_cast<std::size_t>(slot - 1)].load() : -1;
    if (index < 0) return static_cast<float>(textIn.getDoubleValue());
    const juce::String trimmed = textIn.trim();
    oq_param_info info{};
    if (oq_param_get_info(engine.get(), index, &info) == 0 && info.type == 3) {
        for (int o = 0; o < info.optionCount; ++o)
            if (trimmed.equalsIgnoreCase(juce::String::fromUTF8(oq_param_option_label(engine.get(), index, o))))
                return static_cast<float>(oq_param_to_normalized(engine.get(), index, o));
    }
    double number = trimmed.getDoubleValue();
    if (trimmed.containsIgnoreCase("khz")) number *= 1000.0;
    return static_cast<float>(oq_param_to_normalized(engine.get(), index, number));
}

void Host::syncSlotsFromEngine() {
    SlotUpdates changed;
    {
        const juce::ScopedLock guard(lock);
        for (std::size_t n = 0; n < kSlotCount; ++n) {
            changed[n].snapshot = slotValues[n].load();
            const int index = slotMap[n].load();
            const SlotParameter* param = slotParams[n];
            if (index < 0 || param == nullptr) continue;
            const auto value =
                static_cast<float>(oq_param_to_normalized(engine.get(), index, oq_param_get(engine.get(), index)));
            // Only a value that moved away from the one last exchanged was
            // changed by the engine itself. A parameter that differs while
            // the engine still holds the last exchanged value is the DAW's
            // change on its way to the next block: publishing the engine's
            // value here would undo it.
            if (std::abs(value - changed[n].snapshot) > 0.000001f && std::abs(value - param->get()) > 0.000001f)
                changed[n].value = value;
        }
    }
    publishSlotValues(changed);
}

} // namespace oqhost
