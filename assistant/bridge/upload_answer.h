// How the answer of the account service to an upload reaches the page and
// the log: the ApiResult record (status, ok, body or bodyRef, error; bodies
// of more than kMaxInlineBodyBytes UTF-8 bytes parked for the page to fetch
// once from /__body/<ref>) and the "UPLOAD" line of "api.log".
//
// Threads: any.
#pragma once

#include "parked_bodies.h"

#include "files/log_file.h"

#include "net/http.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace oq {

inline constexpr std::size_t kMaxInlineBodyBytes = 49152;

juce::var responseVar(const oq::net::Response& response, ParkedBodies& bodies);

// The process's "api.log": the logs folder's, placed when first used and
// kept until the bundle unloads.
LogFile& apiLogFile();

// Appends the local time ("%H:%M:%S"), a space and `text` as one line of
// "api.log" in the logs folder.
void apiLog(const juce::String& text);

// "UPLOAD <file bytes>B -> <status> <body bytes>B".
juce::String uploadLogText(juce::int64 fileBytes, const oq::net::Response& response);

} // namespace oq
