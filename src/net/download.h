// Downloads of one file (a signed storage address or one of the service's
// stream addresses) into a target file. Files the server serves in ranges
// (4 MiB to 512 MiB) are fetched in up to 8 parallel ranges, each written
// into its place in a pre-sized temporary file beside the target; everything
// else as one stream with up to 3 attempts. The target is replaced only when
// the whole file has arrived and is never left half-written.
//
// Addresses come from the service and are outside input: only https (and http
// on a loopback host, for tests) is fetched, also after redirects, which are
// followed here (at most 5) so that each hop is checked. Downloads never carry
// the bearer token.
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
    juce::String apiBase;          // for the Referer rule; empty: the process configuration's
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

// "User-Agent: <agent>", plus "Referer: <apiBase>/" (CR LF between) when the
// address begins, in any case, with apiBase + "/api/library/stream/".
juce::String downloadHeaders(const juce::URL& url);
juce::String downloadHeaders(const juce::String& apiBase, const juce::String& address);

// The ranges of a ranged download of `total` bytes: {first, last} pairs.
std::vector<std::pair<int64_t, int64_t>> downloadRanges(int64_t total, const DownloadOptions& options);

} // namespace oq::net
