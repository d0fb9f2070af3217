// Values of the service's JSON answers read as text, as the library sync and
// the audio index read them: strings as they are, numbers and truth values
// in JSON's spelling; missing, null, objects and arrays read as empty.
// Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

inline juce::String valueText(const juce::var& value) {
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();
    return {};
}

inline juce::String memberText(const juce::var& object, const char* name) {
    return valueText(object.getProperty(name, {}));
}

} // namespace oqhost
