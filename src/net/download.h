// Downloads of one file (a signed storage address or one of the service's
// stream addresses) into a target file. Files the server serves in ranges
// (4 MiB to 512 MiB) are fetched in up to 8 parallel ranges, each written
// into its place in a pre-sized temporary file beside the target; everything
// else as one stream with up to 3 attempts. The target is replaced only when
// the whole file has arrived and is never left half-written.
//
// Addresses come from the service or a page and are outside input: only
// https to hosts other than this machine is fetched, and on this machine only
// the configured service's own origin (the tests' fake; address.h,
// isFetchableAddress), also after redirects, which are followed by the
// client's own rule (redirect_chain.h, at most 5) so that each hop is
// checked. Downloads never carry the bearer token.
//
// Threads: download blocks; worker threads only. Several may run at once.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace oq::net {

inline constexpr const char* kDownloadNoConnection = "Couldn't reach Orquilo.";
inline constexpr const char* kDownloadDiskFull = "Not enough disk space to prepare this file.";
inline constexpr const char* kDownloadInterrupted = "The download was interrupted.";
inline constexpr const char* kDownloadRefused = "This download address is not allowed.";
inline constexpr const char* kDownloadTooLarge = "This file is larger than Orquilo accepts.";

struct DownloadOptions {
    // The service's base: the Referer rule, and the one origin on this
    // machine a download may reach. Empty: the process configuration's.
    juce::String apiBase;
    int64_t minRanged = 4LL << 20; // ranged mode for sizes in [minRanged, maxRanged]
    int64_t maxRanged = 512LL << 20;
    int64_t rangeUnit = 1LL << 20; // ranges are at least this long
    int maxRanges = 8;
    // Most bytes accepted (negative: no limit). A larger declared length is
    // refused before reading; an undeclared one stops once it is passed.
    int64_t maxBytes = -1;
    // Pause between single-stream attempts (1000 ms, then 2000 ms). Tests
    // shorten it; the default sleeps in 100 ms slices.
    std::function<void(int milliseconds)> pause;
};

bool download(const juce::URL& url, const juce::File& target, std::function<void(double)> progress,
              std::atomic<bool>* cancel, juce::String* error);
bool download(const juce::URL& url, const juce::File& target, std::function<void(double)> progress,
              std::atomic<bool>* cancel, juce::String* error, const DownloadOptions& options);

// What downloadHead fetched.
struct HeadDownload {
    bool refused = false;  // the address (or a redirect) may not be fetched
    int status = 0;        // the answer's status; 0 when nothing answered
    int64_t written = 0;   // bytes now in the target (0: the target was not touched)
    int64_t total = -1;    // the whole file's size when the answer told it, else -1
    bool complete = false; // what was written is the whole file
    bool tooLarge = false; // the size the answer told exceeds maxTotal
};

// The beginning of a file, for playback that starts before the whole file is
// here: one GET with "Range: bytes=0-<headBytes - 1>" (redirects checked as
// for download) and a connection time-out of `connectTimeoutMs`. A 2xx answer
// gives at most `headBytes` bytes, written through a temporary file that then
// replaces `target`; a failed write leaves the target untouched and written 0.
// The total is the number after the last "/" of "Content-Range", else the
// answer's length. The head is complete when the total is known and reached,
// or, with no total, when fewer than `headBytes` bytes came. When the total
// exceeds `maxTotal` (negative: no limit) nothing is written.
HeadDownload downloadHead(const juce::URL& url, const juce::File& target, int64_t headBytes, int connectTimeoutMs,
                          int64_t maxTotal = -1, const juce::String& apiBase = {},
                          const std::atomic<bool>* cancel = nullptr);

// "User-Agent: <agent>", plus "Referer: <apiBase>/" (CR LF between) when the
// address begins, in any case, with apiBase + "/api/library/stream/".
juce::String downloadHeaders(const juce::URL& url);
juce::String downloadHeaders(const juce::String& apiBase, const juce::String& address);

// The ranges of a ranged download of `total` bytes: {first, last} pairs.
std::vector<std::pair<int64_t, int64_t>> downloadRanges(int64_t total, const DownloadOptions& options);

} // namespace oq::net
