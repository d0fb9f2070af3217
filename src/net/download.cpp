/*
 * Fetches a remote file into a local target, either whole or only its beginning. A full download
 * first probes with a one-byte range request. When the answer tells a total inside the ranged
 * limits, worker threads fetch the ranges into one pre-sized part file; when that fails or does
 * not apply, a single stream is tried instead. Requests go through openFollowing, which checks
 * addresses and watches a stop flag. Received bytes land in a PartFile, which must be finished
 * before it replaces the target; on an earlier return it is deleted and the target keeps its old
 * content.
 */
#include "download.h"

#include "address.h"
#include "auth_config.h"
#include "http.h"
#include "redirect_chain.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace oq::net {

namespace {

// Buffer size in bytes for one read. Each range worker holds its own buffer, so the default
// maximum of 8 workers uses 8 * 65536 = 524288 bytes.
constexpr int kPiece = 65536;

// A null flag counts as not set, so callers without a cancel flag need no check of their own.
bool isSet(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

void setError(juce::String* error, const juce::String& text) {
    if (error != nullptr) *error = text;
}

// An open answer after the redirects were followed.
struct Opened {
    std::unique_ptr<detail::CurlStream> stream; // null when nothing answered
    int status = 0;
    bool refused = false; // an address (first or redirected) that may not be fetched
};

// GET `first` with the download headers for each address (and `range` when
// not empty), following redirects by the client's rule (redirect_chain.h)
// and the download rule (isFetchableAddress against `apiBase`), so that
// every hop is checked. `abort` is watched while connecting and reading,
// so a blocked call returns.
Opened openFollowing(const juce::URL& first, const juce::String& apiBase, const juce::String& range, int timeoutMs,
                     const std::atomic<bool>* abort) {
    Opened out;
    // The first address is checked before anything is sent; the predicate given to openChain below
    // applies the same rule to redirect targets.
    if (!isFetchableAddress(first.toString(true), apiBase)) {
        out.refused = true;
        return out;
    }
    Request request;
    request.url = first;
    request.timeoutMs = timeoutMs;
    request.cancel = abort;
    auto chain = detail::openChain(
        request, {},
        [&](const juce::String& address) {
            // The headers are built anew for each address because the Referer depends on it: a
            // redirect that leaves the service's stream path goes on without one. The Range line
            // is added whatever the address.
            auto lines = juce::StringArray::fromLines(downloadHeaders(apiBase, address));
            if (range.isNotEmpty()) lines.add("Range: " + range);
            return lines;
        },
        [&](const juce::String& target) { return isFetchableAddress(target, apiBase); });
    out.refused = chain.refused;
    // An abort that arrives while connecting drops an already open stream, so callers see the same
    // result as for no answer and must look at their own flag to tell the two apart.
    if (chain.refused || !chain.connected || isSet(abort)) return out;
    out.status = chain.stream->statusCode();
    out.stream = std::move(chain.stream);
    return out;
}

// Total size from a probe's "Content-Range: bytes 0-0/<total>"; -1 when unknown.
int64_t totalFromContentRange(const juce::String& value) {
    const auto total = value.fromLastOccurrenceOf("/", false, false).trim();
    if (total.isEmpty() || !total.containsOnly("0123456789") || total.length() > 18) return -1;
    const auto n = total.getLargeIntValue();
    return n > 0 ? n : -1;
}

// True when a 206 answer's Content-Range is exactly the range asked for.
bool contentRangeMatches(const juce::String& value, int64_t first, int64_t last, int64_t total) {
    const auto text = value.trim();
    if (!text.startsWithIgnoreCase("bytes ")) return false;
    return text.substring(6).trim() == juce::String(first) + "-" + juce::String(last) + "/" + juce::String(total);
}

// A temporary file beside the target, deleted unless it took the target's place.
class PartFile {
  public:
    explicit PartFile(const juce::File& target) : temp_(target) {
        // O_EXCL makes the open fail rather than reuse a file that already has this name.
        // O_CLOEXEC keeps the descriptor out of programs the host process may start.
        fd_ = ::open(temp_.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    // The body runs before the members are destroyed, so the descriptor is closed before temp_
    // removes the file.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        // TemporaryFile's destructor deletes the file when it is still there.
    }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool resize(int64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

    // pwrite takes its offset as an argument and leaves the descriptor's position alone, so range
    // workers can share one PartFile as long as their ranges do not overlap. A short write goes on
    // from where it stopped: if 40000 of 65536 bytes were taken, the next call writes 25536 at
    // offset + 40000. A result of 0 counts as failure, which keeps the loop from spinning.
    bool writeAt(const char* data, int64_t size, int64_t offset) {
        while (size > 0) {
            const auto n = ::pwrite(fd_, data, static_cast<size_t>(size), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= n;
            offset += n;
        }
        return true;
    }

    // Flushes and closes; false when the data may not be on disk.
    bool finish() {
        const bool ok = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return ok && closed;
    }

    bool replaceTarget() { return temp_.overwriteTargetFileWithTemporary(); }

  private:
    juce::TemporaryFile temp_;
    int fd_ = -1;
};

// Sleeps in slices so that a cancel is noticed within about 100 ms. A pause of 250 ms sleeps 100,
// 100 and 50.
void defaultPause(int milliseconds, const std::atomic<bool>* cancel) {
    for (int waited = 0; waited < milliseconds && !isSet(cancel); waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, milliseconds - waited)));
}

// State of one download, run on the caller's thread. `progress_` is called from that thread in
// both modes, never from the range workers.
class Downloader {
  public:
    Downloader(const juce::URL& url, const juce::File& target, std::function<void(double)> progress,
               std::atomic<bool>* cancel, juce::String* error, const DownloadOptions& options)
        : url_(url), target_(target), progress_(std::move(progress)), cancel_(cancel), error_(error),
          options_(options) {
        // Filled in on the private copy of the options, so that the address check and the headers
        // use the same base throughout the run.
        if (options_.apiBase.isEmpty()) options_.apiBase = AuthConfig::shared().apiBase;
    }

    bool run() {
        if (!isFetchableAddress(url_.toString(true), options_.apiBase)) {
            setError(error_, kDownloadRefused);
            return false;
        }
        // Stays -1 unless the probe proves both the size and that ranges are served. With the
        // default limits -1 lies below minRanged, so a failed probe leads to single(), which makes
        // its own attempts and sets the error text.
        int64_t total = -1;
        {
            // The probe watches the cancel flag too: a server that accepts
            // the connection and never answers must not hold a cancel for 15 s.
            auto probe = openFollowing(url_, options_.apiBase, "bytes=0-0", 15000, cancel_);
            if (probe.refused) {
                setError(error_, kDownloadRefused);
                return false;
            }
            if (isSet(cancel_)) {
                setError(error_, kCancelled);
                return false;
            }
            if (probe.stream != nullptr && probe.status == 206) {
                const auto contentRange = probe.stream->responseHeaders().getValue("Content-Range", {});
                // The answer must cover exactly byte 0 before its total counts: "bytes
                // 0-0/5000000" gives 5000000. A server that ignores the Range header answers 200
                // and never gets here.
                if (contentRangeMatches(contentRange, 0, 0, totalFromContentRange(contentRange)))
                    total = totalFromContentRange(contentRange);
            }
        }
        // An unknown total of -1 passes this test; single() checks the declared length and the
        // running count again.
        if (tooLarge(total)) {
            setError(error_, kDownloadTooLarge);
            return false;
        }
        if (total >= options_.minRanged && total <= options_.maxRanged) {
            // A failed ranged attempt sets no error text, since single() may still succeed. Only a
            // cancel ends the run here, because retrying would go against it.
            if (ranged(total)) return true;
            if (isSet(cancel_)) {
                setError(error_, kCancelled);
                return false;
            }
        }
        return single();
    }

  private:
    // A negative maxBytes switches the limit off, and a size equal to the limit is still accepted.
    bool tooLarge(int64_t size) const { return options_.maxBytes >= 0 && size > options_.maxBytes; }

    // Fetches all ranges at once and returns true only when the target has been replaced. On false
    // the part file goes away with `part`, so single() starts from an empty one.
    bool ranged(int64_t total) {
        target_.getParentDirectory().createDirectory();
        PartFile part(target_);
        // The full length is set first so that ranges can be written in any order. This does not
        // as a rule reserve disk blocks, so a full disk can still show up later in writeAt.
        if (!part.isOpen() || !part.resize(total)) return false;

        const auto ranges = downloadRanges(total, options_);
        std::atomic<int64_t> received{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        workers.reserve(ranges.size());
        for (auto [first, last] : ranges) {
            // Each worker takes its own copy of the bounds, as the loop variables are gone by the
            // next turn. The rest is captured by reference, which holds because the workers are
            // joined before these locals end.
            workers.emplace_back([&, first = first, last = last] {
                if (!fetchRange(part, first, last, total, received, failed)) failed.store(true);
            });
        }
        for (;;) {
            if (progress_) progress_(static_cast<double>(received.load()) / static_cast<double>(total));
            // Workers watch `failed`, not cancel_, so this loop passes a cancel on to them. The
            // same flag lets one worker's failure stop the others, even while they are connecting.
            if (isSet(cancel_)) failed.store(true);
            if (received.load() >= total || failed.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Has to happen on every way out of the loop: destroying a joinable std::thread ends the
        // process, and the workers still use part and the counters.
        for (auto& w : workers) w.join();
        // Judged after the join, when nothing can change the counters any more. The ranges cover
        // the file without overlap, so complete ranges add up to exactly `total`.
        if (failed.load() || received.load() != total || isSet(cancel_)) return false;
        if (!part.finish()) return false;
        return part.replaceTarget();
    }

    // One range: up to 3 attempts, written into its place in the part file.
    bool fetchRange(PartFile& part, int64_t first, int64_t last, int64_t total, std::atomic<int64_t>& received,
                    std::atomic<bool>& failed) {
        const int64_t length = last - first + 1;
        std::vector<char> piece(kPiece);
        for (int attempt = 0; attempt < 3 && !failed.load(); ++attempt) {
            auto opened = openFollowing(url_, options_.apiBase,
                                        "bytes=" + juce::String(first) + "-" + juce::String(last), 30000, &failed);
            // A 200 would carry the file from byte 0 and put wrong bytes at `first`, so only a 206
            // with the exact range is read. Anything else uses up one attempt, without a pause.
            if (opened.stream == nullptr || opened.status != 206 ||
                !contentRangeMatches(opened.stream->responseHeaders().getValue("Content-Range", {}), first, last,
                                     total))
                continue;
            int64_t got = 0;
            while (got < length && !failed.load() && !opened.stream->isExhausted()) {
                // Never asks for more than the range still lacks, so a longer answer cannot spill
                // into the neighbouring range.
                const int want = static_cast<int>(std::min<int64_t>(kPiece, length - got));
                const int n = opened.stream->read(piece.data(), want);
                if (n <= 0) break;
                if (!part.writeAt(piece.data(), n, first + got)) {
                    received.fetch_sub(got);
                    return false; // the disk refuses: no attempt will do better
                }
                got += n;
                received.fetch_add(n);
            }
            if (got == length) return true;
            // Takes back what this attempt counted, as the next one starts again at `first`. If
            // 300000 bytes came before the break, `received` drops by 300000 and the reported
            // progress may step back; without this the total could be reached with bytes missing.
            received.fetch_sub(got);
        }
        return false;
    }

    // Up to three attempts, each from byte 0 with a new part file. When all of them fail, the
    // error text of the last one stays.
    bool single() {
        const auto pause = options_.pause ? options_.pause : [this](int ms) { defaultPause(ms, cancel_); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                pause(attempt == 1 ? 1000 : 2000);
                if (isSet(cancel_)) {
                    setError(error_, kCancelled);
                    return false;
                }
            }
            auto opened = openFollowing(url_, options_.apiBase, {}, 30000, cancel_);
            if (opened.refused) {
                setError(error_, kDownloadRefused);
                return false;
            }
            if (isSet(cancel_)) {
                setError(error_, kCancelled);
                return false;
            }
            const int status = opened.stream != nullptr ? opened.status : 0;
            if (opened.stream == nullptr || status < 200 || status > 299) {
                setError(error_, status == 0 ? juce::String(kDownloadNoConnection)
                                             : "Download failed (" + juce::String(status) + ")");
                // A 4xx such as 404 is final, while no answer, a 503 or an unfollowed redirect
                // gets another attempt.
                if (status >= 400 && status <= 499) return false;
                continue;
            }

            target_.getParentDirectory().createDirectory();
            PartFile part(target_);
            if (!part.isOpen()) {
                setError(error_, kDownloadDiskFull);
                return false;
            }
            auto& stream = *opened.stream;
            // A declared length of 0 is treated like none at all. It then gives no progress and
            // leaves completeness to the stream's own end state.
            const int64_t expected = stream.totalLength() > 0 ? stream.totalLength() : -1;
            if (tooLarge(expected)) {
                setError(error_, kDownloadTooLarge);
                return false;
            }
            std::vector<char> piece(kPiece);
            int64_t count = 0;
            while (!stream.isExhausted()) {
                if (isSet(cancel_)) break;
                const int n = stream.read(piece.data(), kPiece);
                if (n <= 0) break;
                // Tested before writing, so the part file never grows past maxBytes. With a limit
                // of 100000 and full pieces, 65536 is accepted and 131072 stops the download.
                if (tooLarge(count + n)) {
                    stream.cancel();
                    setError(error_, kDownloadTooLarge);
                    return false;
                }
                if (!part.writeAt(piece.data(), n, count)) {
                    setError(error_, kDownloadDiskFull);
                    return false;
                }
                count += n;
                if (expected > 0 && progress_) progress_(static_cast<double>(count) / static_cast<double>(expected));
            }
            if (isSet(cancel_)) {
                stream.cancel();
                setError(error_, kCancelled);
                return false;
            }
            // Without a declared length only a clean end of the stream tells
            // that nothing is missing.
            const bool complete = expected >= 0 ? count == expected : !stream.isError();
            if (!complete) {
                setError(error_, kDownloadInterrupted);
                // Leaving this turn of the loop destroys `part`, which deletes the incomplete file
                // before the next attempt.
                continue;
            }
            if (!part.finish()) {
                setError(error_, kDownloadDiskFull);
                return false;
            }
            return part.replaceTarget();
        }
        return false;
    }

    juce::URL url_;
    juce::File target_;
    std::function<void(double)> progress_;
    std::atomic<bool>* cancel_;
    juce::String* error_;
    DownloadOptions options_;
};

} // namespace

// The ranges are in order, without gaps, and both ends are inclusive as in a Range header. For
// 4194305 bytes and the default options, n is 4194305 / 1048576 = 4 and size is rounded up to
// 1048577, giving 0-1048576, 1048577-2097153, 2097154-3145730 and 3145731-4194304.
std::vector<std::pair<int64_t, int64_t>> downloadRanges(int64_t total, const DownloadOptions& options) {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (total <= 0) return out;
    // The lower bound of 1 keeps a total below rangeUnit from giving n = 0 and a division by zero.
    // rangeUnit must not be 0 and maxRanges must be at least 1.
    const int64_t n = std::clamp<int64_t>(total / options.rangeUnit, 1, options.maxRanges);
    const int64_t size = (total + n - 1) / n;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t first = i * size;
        // Rounding up can use up the bytes early: total 5, rangeUnit 1 and maxRanges 4 give size 2
        // and the ranges 0-1, 2-3 and 4-4, and the fourth would start at 6.
        if (first >= total) break;
        out.emplace_back(first, std::min((i + 1) * size, total) - 1);
    }
    return out;
}

juce::String downloadHeaders(const juce::URL& url) {
    return downloadHeaders(AuthConfig::shared().apiBase, url.toString(true));
}

juce::String downloadHeaders(const juce::String& apiBase, const juce::String& address) {
    juce::String out = "User-Agent: " + userAgent();
    // The slash that ends the path keeps the match to addresses below it. No line break follows
    // the last header, as openFollowing splits the text into lines and adds its own.
    if (apiBase.isNotEmpty() && address.startsWithIgnoreCase(apiBase + "/api/library/stream/"))
        out << "\r\nReferer: " << apiBase << "/";
    return out;
}

bool download(const juce::URL& url, const juce::File& target, std::function<void(double)> progress,
              std::atomic<bool>* cancel, juce::String* error) {
    return download(url, target, std::move(progress), cancel, error, DownloadOptions{});
}

bool download(const juce::URL& url, const juce::File& target, std::function<void(double)> progress,
              std::atomic<bool>* cancel, juce::String* error, const DownloadOptions& options) {
    Downloader downloader(url, target, std::move(progress), cancel, error, options);
    return downloader.run();
}

HeadDownload downloadHead(const juce::URL& url, const juce::File& target, int64_t headBytes, int connectTimeoutMs,
                          int64_t maxTotal, const juce::String& apiBase, const std::atomic<bool>* cancel) {
    HeadDownload out;
    const auto base = apiBase.isNotEmpty() ? apiBase : AuthConfig::shared().apiBase;
    if (headBytes <= 0) return out;
    // The last byte of a Range is inclusive: headBytes 1000 asks for "bytes=0-999".
    auto opened = openFollowing(url, base, "bytes=0-" + juce::String(headBytes - 1), connectTimeoutMs, cancel);
    out.refused = opened.refused;
    if (opened.stream == nullptr) return out;
    out.status = opened.status;
    if (!isSuccess(opened.status) || isSet(cancel)) return out;

    auto& stream = *opened.stream;
    const auto contentRange = stream.responseHeaders().getValue("Content-Range", {});
    // Content-Range goes first because the length of a partial answer is only that of the part:
    // "bytes 0-999/5000" means 5000, not 1000. When it names no usable total, the total stays -1
    // instead of falling back to the part's length.
    out.total = contentRange.isNotEmpty() ? totalFromContentRange(contentRange)
                                          : (stream.totalLength() > 0 ? stream.totalLength() : -1);
    if (maxTotal >= 0 && out.total > maxTotal) {
        out.tooLarge = true;
        return out;
    }

    target.getParentDirectory().createDirectory();
    PartFile part(target);
    if (!part.isOpen()) return out;
    std::vector<char> piece(kPiece);
    int64_t count = 0;
    // The headBytes bound also covers a server that ignores the range and sends the whole file.
    while (count < headBytes && !stream.isExhausted() && !isSet(cancel)) {
        const int n = stream.read(piece.data(), static_cast<int>(std::min<int64_t>(kPiece, headBytes - count)));
        if (n <= 0) break;
        if (!part.writeAt(piece.data(), n, count)) return out;
        count += n;
    }
    // The order matters: finish must succeed before the target is replaced. An empty answer stops
    // here too, so it never replaces an existing target with an empty file.
    if (isSet(cancel) || count == 0 || !part.finish() || !part.replaceTarget()) return out;
    out.written = count;
    // With 1000 bytes written, a total of 5000 gives false and a total of 1000 gives true.
    out.complete = out.total > 0 ? count >= out.total : count < headBytes;
    return out;
}

} // namespace oq::net
