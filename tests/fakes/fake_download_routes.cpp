// The fake's file routes: synthetic content of a given size (contentByte),
// Range aware, with scriptable faults (DownloadBehaviour), under /files/ and
// the library's stream path.
#include <algorithm>
#include <cstdlib>

#include "fakes/byte_range.h"
#include "fakes/fake_routes.h"

namespace oqtest {

// Both paths share this handler, and with it one behaviour and one count of failures left.
void FakeService::addDownloadRoutes(std::vector<Route>& routes) {
    auto serve = [this](const Call& call, httplib::Response& res) {
        const auto& path = call.req.path;
        // The size is the last path segment: /files/a/1000 serves 1000 bytes. Text that is not a
        // number reads as 0 and gives an empty body.
        const auto sizeText = path.substr(path.find_last_of('/') + 1);
        const int64_t total = std::atoll(sizeText.c_str());
        DownloadBehaviour behaviour;
        bool fail = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied under the lock, so a stream keeps the behaviour it began with when a test
            // sets another.
            behaviour = download_;
            if (downloadFailuresLeft_ > 0) {
                --downloadFailuresLeft_;
                fail = true;
            }
        }
        if (fail) {
            res.status = 500;
            res.set_content("failure", "text/plain");
            return;
        }
        int64_t first = 0;
        int64_t last = total - 1;
        const auto range = call.req.get_header_value("Range");
        ByteRange asked;
        // An empty file has no byte to ask for, so it is answered with 200 whatever the range.
        if (!behaviour.ignoreRange && total > 0 && parseByteRange(range, total, asked)) {
            first = asked.first;
            last = asked.last;
            if (first > last) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                return;
            }
            res.status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
        } else {
            res.status = 200;
        }
        res.set_header("Accept-Ranges", "bytes");
        const auto length = static_cast<size_t>(std::max<int64_t>(0, last - first + 1));
        res.set_content_provider(
            length, "application/octet-stream",
            [this, first, behaviour](size_t offset, size_t want, httplib::DataSink& sink) {
                // The cut counts bytes of this response, not file positions: with a cut of 100, a
                // range from 500 ends after byte 599.
                if (behaviour.cutAfterBytes >= 0 && static_cast<int64_t>(offset) >= behaviour.cutAfterBytes)
                    return false;
                size_t n = std::min<size_t>(want, 65536);
                // A tenth of a second's worth per piece, matching the 100 ms wait below: 50000 a
                // second gives 5000 bytes, and rates under 10 give 1.
                if (behaviour.bytesPerSecond > 0)
                    n = std::min<size_t>(n, static_cast<size_t>(std::max(1, behaviour.bytesPerSecond / 10)));
                // Cannot wrap below zero, as the check above has already returned for offsets at
                // or past the cut.
                if (behaviour.cutAfterBytes >= 0)
                    n = std::min<size_t>(n, static_cast<size_t>(behaviour.cutAfterBytes) - offset);
                std::vector<char> chunk(n);
                for (size_t i = 0; i < n; ++i)
                    chunk[i] = static_cast<char>(contentByte(first + static_cast<int64_t>(offset + i)));
                if (!sink.write(chunk.data(), n)) return false;
                if (behaviour.bytesPerSecond > 0 && !waitOrStop(100)) return false;
                return true;
            });
    };
    routes.push_back({"GET", std::regex("/files/.*"), serve});
    routes.push_back({"GET", std::regex("/api/library/stream/.*"), serve});
}

// Restarts the failure count too, dropping failures left from the previous behaviour.
void FakeService::setDownloadBehaviour(const DownloadBehaviour& behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    download_ = behaviour;
    downloadFailuresLeft_ = behaviour.failFirstRequests;
}

// The result is bits 3 to 10 of the sum: index 0 gives 7 >> 3 = 0, index 1 gives 55. Without the x
// >> 8 term the content would repeat every 2048 bytes, and a piece written at the wrong offset
// could go unnoticed.
unsigned char FakeService::contentByte(int64_t index) {
    const auto x = static_cast<uint64_t>(index);
    return static_cast<unsigned char>((x * 2654435761u + (x >> 8) * 40503u + 7u) >> 3);
}

} // namespace oqtest
