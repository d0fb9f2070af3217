/*
 * Turns finished exchanges and stream events into one-line summaries and appends them, stamped
 * with the time, to one log shared by the process. The text builders are pure and write nothing: a
 * caller passes their result to apiLog. Successful bodies are reduced to key names, so their
 * values stay out of the log.
 */
#include "api_log.h"

#include "api_result.h"
#include "api_rules.h"

#include "files/paths.h"
#include "net/json_limits.h"

namespace oq {

namespace {

constexpr int kTextChars = 160;

juce::String sizeText(const juce::String& text) {
    return juce::String(static_cast<juce::int64>(text.getNumBytesAsUTF8())) + "B";
}

} // namespace

LogFile& apiLogFile() {
    // Initialising a local static is thread-safe, so threads that log first at the same moment
    // still share one LogFile.
    static LogFile log(oq::paths::logs().getChildFile("api.log"), "Orquilo API log", kApiLogKeepBytes);
    return log;
}

void apiLog(const juce::String& text) {
    apiLogFile().append(juce::Time::getCurrentTime().formatted("%H:%M:%S") + " " + text);
}

juce::String requestLogText(const juce::String& method, const juce::String& path, const oq::net::Response& response) {
    auto text =
        method + " " + pathForLog(path) + " -> " + juce::String(response.status) + " " + sizeText(response.body);
    if (oq::net::isSuccess(response.status))
        return text + " keys " + keyShape(oq::net::parseBoundedJson(response.body), 2);
    // Each CR or LF becomes one space, so the excerpt keeps its length of at most 160 characters.
    return text + " " + response.body.substring(0, kTextChars).replaceCharacters("\r\n", "  ");
}

juce::String uploadLogText(juce::int64 fileBytes, const oq::net::Response& response) {
    return "UPLOAD " + juce::String(fileBytes) + "B -> " + juce::String(response.status) + " " +
           sizeText(response.body);
}

juce::String streamOpenLogText(int id, const juce::String& path) {
    return "stream " + juce::String(id) + " open " + pathForLog(path);
}

juce::String streamEventLogText(int id, const juce::String& event, const juce::String& data) {
    // Data that is not a JSON object has neither property: both read as empty text and only their
    // separating spaces remain.
    const auto parsed = oq::net::parseBoundedJson(data);
    return "stream " + juce::String(id) + " " + event + " " + parsed["type"].toString() + " " +
           parsed["terminalStatus"].toString() + " " + juce::String(data.length()) + "B";
}

juce::String streamEndLogText(int id, int status, const juce::String& error) {
    return "stream " + juce::String(id) + " end " + juce::String(status) + " " + error.substring(0, kTextChars);
}

} // namespace oq
