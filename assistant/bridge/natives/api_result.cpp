/*
 * Shapes a service answer for the page by body size: small bodies travel inline, parsed where
 * possible, and larger ones are parked and replaced by a reference. keyShape stands apart and
 * summarises a parsed value's structure for the log.
 */
#include "api_result.h"

#include "native_values.h"

#include "net/json_limits.h"

namespace oq {

juce::var inlineBody(const juce::String& text) {
    const auto start = text.trimStart();
    // Only objects and arrays are parsed; a body such as 12 or "yes" stays text, as does one that
    // fails to parse.
    if (start.startsWithChar('{') || start.startsWithChar('[')) {
        // Bounded: a server's answer must not nest deep enough to exhaust
        // the stack of the parser or of what walks the value later.
        auto parsed = oq::net::parseBoundedJson(text);
        if (parsed.isObject() || parsed.isArray()) return parsed;
    }
    return text;
}

juce::var responseVar(const oq::net::Response& response, ParkedBodies& bodies) {
    const bool ok = oq::net::isSuccess(response.status);
    if (response.body.getNumBytesAsUTF8() <= kMaxInlineBodyBytes)
        return obj(
            {{"status", response.status}, {"ok", ok}, {"body", inlineBody(response.body)}, {"error", response.error}});
    if (const auto reference = bodies.park(response.body))
        return obj({{"status", response.status}, {"ok", ok}, {"bodyRef", *reference}, {"error", response.error}});
    // The status stays as received, so a 200 can arrive here with ok false: ok, not status, tells
    // whether the body is usable.
    return obj({{"status", response.status}, {"ok", false}, {"body", ""}, {"error", kAnswerTooLargeForPage}});
}

juce::String keyShape(const juce::var& value, int depth) {
    if (depth < 0) return {};
    // Arrays pass depth on unchanged; only objects use it up. At depth 0, {a:{b:1}} gives "{a}",
    // and at depth 1 "{a:{b}}".
    if (const auto* items = value.getArray())
        return items->isEmpty() ? juce::String("[]") : "[" + keyShape(items->getReference(0), depth) + "]";
    auto* object = value.getDynamicObject();
    if (object == nullptr) return {};
    juce::StringArray entries;
    for (const auto& property : object->getProperties()) {
        if (entries.size() == 25) break;
        const auto inner = keyShape(property.value, depth - 1);
        entries.add(inner.isEmpty() ? property.name.toString() : property.name.toString() + ":" + inner);
    }
    return "{" + entries.joinIntoString(",") + "}";
}

} // namespace oq
