/*
 * Runs an httplib server on a loopback port of its own and serves generated bytes, spoiling chosen
 * answers on request. The constructor registers the handlers, binds, starts the listening thread
 * and returns once the server is running; the destructor stops it and joins. Each handler notes
 * the request in the log and, for file content, looks up the faults before it picks an answer.
 * Tests set faults and read the log from their own thread while httplib's threads handle requests,
 * so both sides go through mutex_. Bodies are made piece by piece as the client reads them, so
 * large sizes cost little memory.
 */
#include "fakes/download_faults.h"

#include "fakes/byte_range.h"
#include "fakes/fake_service.h"

#include <httplib.h>

#include <chrono>

namespace oqtest {

namespace {

// Each byte depends only on its position in the file, so a range holds the same bytes as that
// slice of the whole body.
std::string contentOf(int64_t first, int64_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    for (int64_t i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(FakeService::contentByte(first + i));
    return out;
}

// Keeps a header that was not sent (nullopt) apart from one sent with an empty value, which
// get_header_value alone would not.
std::optional<std::string> headerOf(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

} // namespace

DownloadFaults::DownloadFaults() : server_(std::make_unique<httplib::Server>()) {
    // The content from `first`, `count` bytes, paced per connection when a
    // rate is set (pieces every 50 ms).
    auto sendBody = [this](httplib::Response& res, int64_t first, int64_t count) {
        // The rate is read once per response: a later setBytesPerSecond leaves bodies already
        // under way at their old pace.
        int64_t rate = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rate = rate_;
        }
        const auto start = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        res.set_content_provider(static_cast<size_t>(count), "application/octet-stream",
                                 [first, count, rate, start](size_t offset, size_t, httplib::DataSink& sink) {
                                     const auto at = static_cast<int64_t>(offset);
                                     int64_t n = std::min<int64_t>(65536, count - at);
                                     // At 100000 bytes a second a piece is 5000 bytes, and the one
                                     // at offset 5000 is due 5000 * 1000000 / 100000 = 50000
                                     // microseconds after the start. Counting from the start
                                     // rather than from the last piece keeps small delays from
                                     // adding up.
                                     if (rate > 0) {
                                         // Wait until the bytes sent so far are due.
                                         const auto due = *start + std::chrono::microseconds(at * 1000000 / rate);
                                         std::this_thread::sleep_until(due);
                                         // Rates under 20 divide to 0, so at least one byte goes
                                         // out each time; the due time above still holds the rate.
                                         n = std::min<int64_t>(n, std::max<int64_t>(1, rate / 20));
                                     }
                                     // The offset counts from the start of this body, so `first`
                                     // is added to get the position in the file.
                                     const auto piece = contentOf(first + at, n);
                                     return sink.write(piece.data(), piece.size());
                                 });
    };
    server_->Get(R"(/(file|chunked)/(\d+))",
                 [this, sendBody](const httplib::Request& constReq, httplib::Response& res) {
                     auto& req = const_cast<httplib::Request&>(constReq);
                     // Only the library's parsed list is emptied; the raw header is still there to
                     // be read below. Left in place, the list would make httplib cut the range out
                     // of a body that is already cut.
                     req.ranges.clear(); // answered here, not by the library
                     const bool chunked = req.matches[1] == "chunked";
                     const int64_t total = std::stoll(req.matches[2]);
                     const auto range = req.get_header_value("Range");
                     bool fail = false;
                     bool shift = false;
                     int64_t first = 0;
                     int64_t last = total - 1;
                     ByteRange asked;
                     // /chunked ignores ranges, so `first` stays 0 there and a Range header can
                     // only meet a failure set for offset 0.
                     if (!chunked && parseByteRange(range, total, asked)) {
                         first = asked.first;
                         last = asked.last;
                     }
                     {
                         std::lock_guard<std::mutex> lock(mutex_);
                         // Logged before a fault is chosen, so requests answered with 500 appear
                         // too.
                         log_.push_back({req.path, range, headerOf(req, "Authorization"), headerOf(req, "Referer")});
                         // Faults need a Range header: a plain request succeeds even when offset 0
                         // is set to fail. The entry stays in the set, so retries fail as well.
                         fail = !range.empty() && failing_.count(first) > 0;
                         shift = !range.empty() && shifted_.count(first) > 0;
                     }
                     if (fail) {
                         res.status = 500;
                         res.set_content("range failure", "text/plain");
                         return;
                     }
                     if (chunked) {
                         int64_t cut = -1;
                         if (req.has_param("cut")) cut = std::stoll(req.get_param_value("cut"));
                         res.status = 200;
                         res.set_chunked_content_provider("application/octet-stream",
                                                          [total, cut](size_t offset, httplib::DataSink& sink) {
                                                              const auto at = static_cast<int64_t>(offset);
                                                              // Tested before the normal end, so a cut equal to
                                                              // the size still leaves out the last chunk.
                                                              if (cut >= 0 && at >= cut)
                                                                  return false; // closes without the last chunk
                                                              if (at >= total) {
                                                                  sink.done();
                                                                  return true;
                                                              }
                                                              int64_t n = std::min<int64_t>(65536, total - at);
                                                              // Stops exactly at the cut: with cut=70000 and a
                                                              // larger size, the pieces are 65536 and 4464 bytes,
                                                              // and the next call ends the connection.
                                                              if (cut >= 0) n = std::min<int64_t>(n, cut - at);
                                                              const auto piece = contentOf(at, n);
                                                              return sink.write(piece.data(), piece.size());
                                                          });
                         return;
                     }
                     if (range.empty()) {
                         res.status = 200;
                         sendBody(res, 0, total);
                         return;
                     }
                     // For 1000 bytes, 100-199 becomes 101-200, while 900-999 becomes 901-999, one
                     // byte shorter because the end cannot move.
                     if (shift) {
                         ++first;
                         last = std::min(total - 1, last + 1);
                     }
                     res.status = 206;
                     res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                         "/" + std::to_string(total));
                     sendBody(res, first, last - first + 1);
                 });
    // Logs the headers as the other handler does, so a test can compare what was sent to the
    // redirect with what reached its target.
    server_->Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(
                {req.path, req.get_header_value("Range"), headerOf(req, "Authorization"), headerOf(req, "Referer")});
        }
        res.status = 302;
        res.set_header("Location", req.get_param_value("to"));
    });
    // Binding comes before the thread starts, so port_ is set before another thread runs. The wait
    // below then lets callers connect, and the destructor stop the server, as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DownloadFaults::~DownloadFaults() {
    // stop() makes listen_after_bind return; without it the join would wait forever.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string DownloadFaults::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void DownloadFaults::failRangeAt(int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(offset);
}

void DownloadFaults::shiftRangeAt(int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    shifted_.insert(offset);
}

void DownloadFaults::setBytesPerSecond(int64_t rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
}

// Returns a copy, so the caller can go through it while further requests are logged.
std::vector<FileRequest> DownloadFaults::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

} // namespace oqtest
