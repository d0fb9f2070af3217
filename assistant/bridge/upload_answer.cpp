/*
 * Builds the record a page gets for an HTTP response, with a small body inline and a larger one
 * left in `bodies` under a reference. The log helpers stand apart from it: uploadLogText just
 * formats a line, and nothing reaches the file until text is passed to apiLog.
 */
#include "upload_answer.h"

#include "native_values.h"

#include "files/paths.h"
#include "net/json_limits.h"

namespace oq {

namespace {

juce::var inlineBody(const juce::String& text) {
    const auto start = text.trimStart();
    if (start.startsWithChar('{') || start.startsWithChar('[')) {
        // Text that opens like JSON but does not parse to an object or array falls through and
        // goes out as it came, untrimmed. A bare `12` is not tried, so it stays a string.
        auto parsed = oq::net::parseBoundedJson(text);
        if (parsed.isObject() || parsed.isArray()) return parsed;
    }
    return text;
}

} // namespace

juce::var responseVar(const oq::net::Response& response, ParkedBodies& bodies) {
    const bool ok = oq::net::isSuccess(response.status);
    if (response.body.getNumBytesAsUTF8() <= kMaxInlineBodyBytes)
        return obj(
            {{"status", response.status}, {"ok", ok}, {"body", inlineBody(response.body)}, {"error", response.error}});
    return obj(
        {{"status", response.status}, {"ok", ok}, {"bodyRef", bodies.park(response.body)}, {"error", response.error}});
}

LogFile& apiLogFile() {
    static LogFile log(paths::logs().getChildFile("api.log"), "Orquilo API log", 1 << 20);
    return log;
}

void apiLog(const juce::String& text) {
    apiLogFile().append(juce::Time::getCurrentTime().formatted("%H:%M:%S") + " " + text);
}

juce::String uploadLogText(juce::int64 fileBytes, const oq::net::Response& response) {
    return "UPLOAD " + juce::String(fileBytes) + "B -> " + juce::String(response.status) + " " +
           juce::String(static_cast<juce::int64>(response.body.getNumBytesAsUTF8())) + "B";
}

} // namespace oq
