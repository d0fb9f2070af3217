// The multipart form exchange of an upload, with the file streamed from
// disk. JUCE 7's URL builds a multipart body in memory, file and all; an
// upload of a 100 MiB file must not hold it. This exchange uses libcurl's
// form parts directly: the file part is read in small blocks as the
// connection takes them, so memory stays flat whatever the file's size.
//
// It behaves as send() does for every other request (User-Agent, the
// request's header lines, the connection time-out as both the connect limit
// and a low-speed limit, the cancel flag and group, answers bounded by
// kMaxAnswerBytes, TLS verified), except that it follows no redirect: a
// redirect is the answer, so a file is never sent twice nor its token
// anywhere else.
//
// Threads: blocks; worker threads only.
#pragma once

#include "http.h"

namespace oq::net::detail {

// One exchange of `request`, which must have an upload file: the form
// fields in order, one "tags" part per tag, then the file as the part
// "file" with its own name and `uploadMime` (application/octet-stream when
// empty).
Response sendMultipart(const Request& request);

} // namespace oq::net::detail
