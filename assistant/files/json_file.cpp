#include "json_file.h"

#include "net/json_limits.h"

namespace oq {

namespace {
// The files grow with the prepared drag-out files; far above any real index.
constexpr juce::int64 kMaxJsonFileBytes = 64 << 20;
} // namespace

juce::var readJsonObject(const juce::File& file) {
    if (!file.existsAsFile() || file.getSize() > kMaxJsonFileBytes) return juce::var(new juce::DynamicObject());
    const auto text = file.loadFileAsString();
    juce::var parsed;
    if (net::jsonNestingDepth(text) > net::kMaxJsonDepth || juce::JSON::parse(text, parsed).failed() ||
        parsed.getDynamicObject() == nullptr || parsed.isArray())
        return juce::var(new juce::DynamicObject());
    return parsed;
}

void writeJsonAtomically(const juce::File& target, const juce::var& value) {
    // JUCE's writer ends lines with CRLF already; normalise in case it ever changes.
    const auto text = juce::JSON::toString(value, false).replace("\r\n", "\n").replace("\n", "\r\n");
    juce::TemporaryFile temp(target);
    if (temp.getFile().replaceWithText(text, false, false, nullptr)) temp.overwriteTargetFileWithTemporary();
}

} // namespace oq
