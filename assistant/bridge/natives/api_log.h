// "api.log": one summary line per API request, upload and event stream of
// the assistant's pages, in the logs folder. Each line starts with the local
// time ("%H:%M:%S") and is written whole and escaped onto one line
// (files/log_file.h), so page paths and server text cannot forge lines. The
// log keeps its last kApiLogKeepBytes, cut at a line start, when opened in a
// process and again whenever it grows past twice that.
//
// What a line holds (the texts below, after the time):
//   request   METHOD path -> status nB keys {shape}      (2xx)
//             METHOD path -> status nB first 160 chars   (any other status)
//   upload    UPLOAD fileBytesB -> status nB
//   stream    stream id open path
//             stream id event type terminalStatus nB      (not keepalives)
//             stream id end status first 160 chars of the error
// METHOD is the method as sent, never the page's raw text; a path is cut at
// its first "?"; n is the body's UTF-8 bytes (an event's data in
// characters). Never a token: no header is ever logged.
//
// Threads: any; lines from different threads interleave whole.
#pragma once

#include "files/log_file.h"
#include "net/http.h"

#include <juce_core/juce_core.h>

namespace oq {

inline constexpr juce::int64 kApiLogKeepBytes = 1 << 20;

// The process's api.log: oq::paths::logs() + "api.log", placed when first
// used and kept until the bundle unloads.
LogFile& apiLogFile();

// Appends the local time, a space and `text` as one line of apiLogFile().
void apiLog(const juce::String& text);

juce::String requestLogText(const juce::String& method, const juce::String& path, const oq::net::Response& response);
juce::String uploadLogText(juce::int64 fileBytes, const oq::net::Response& response);
juce::String streamOpenLogText(int id, const juce::String& path);
juce::String streamEventLogText(int id, const juce::String& event, const juce::String& data);
juce::String streamEndLogText(int id, int status, const juce::String& error);

} // namespace oq
