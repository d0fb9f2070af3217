/*
 * Builds answers as insertion-ordered JUCE objects, with errorVar and okVar as fixed shapes made
 * by obj, and hands out arguments by reference.
 */
#include "native_values.h"

namespace oq {

juce::var obj(std::initializer_list<std::pair<const char*, juce::var>> pairs) {
    auto* object = new juce::DynamicObject();
    // The var takes a reference at once, so it owns the object before any property is set.
    juce::var value(object);
    for (const auto& [name, v] : pairs) object->setProperty(name, v);
    return value;
}

juce::var errorVar(const juce::String& message) {
    return obj({{"ok", false}, {"error", message}});
}

juce::var okVar() {
    return obj({{"ok", true}});
}

const juce::var& arg(const juce::Array<juce::var>& args, int index) {
    // Static, so the reference returned for a missing argument stays valid after the call.
    static const juce::var kAbsent;
    return index >= 0 && index < args.size() ? args.getReference(index) : kAbsent;
}

} // namespace oq
