// A loopback file server for download tests whose faults the main fake
// cannot script: one range that always fails or answers the wrong range,
// bodies without a declared length (whole or cut short), and redirects to
// any address. Content is FakeService::contentByte, as on the main fake.
//
//   GET /file/<size>            Range aware (206 with Content-Range)
//   GET /chunked/<size>         no Content-Length; "?cut=<bytes>" ends the
//                               connection after that many bytes, uncleanly
//   GET /redirect?to=<address>  302 to the (percent-decoded) address
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace oqtest {

struct FileRequest {
    std::string path;
    std::string range; // "" when none
    std::optional<std::string> authorization;
    std::optional<std::string> referer;
};

class DownloadFaults {
  public:
    DownloadFaults();
    ~DownloadFaults();
    DownloadFaults(const DownloadFaults&) = delete;
    DownloadFaults& operator=(const DownloadFaults&) = delete;

    std::string baseUrl() const;
    int port() const { return port_; }

    // Ranges whose first byte is `offset` answer 500, every time.
    void failRangeAt(int64_t offset);
    // Ranges whose first byte is `offset` answer 206 with the bytes and the
    // Content-Range of the range one byte later.
    void shiftRangeAt(int64_t offset);

    // Each connection sends at most this many bytes a second (0: no limit).
    void setBytesPerSecond(int64_t rate);

    std::vector<FileRequest> requests() const;

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::set<int64_t> failing_;
    std::set<int64_t> shifted_;
    int64_t rate_ = 0;
    std::vector<FileRequest> log_;
};

} // namespace oqtest
