// The account library of the loopback fake (FakeService::library()):
//
//   GET  /api/library                  the registered items, newest first
//                                      ("createdAt", then "id", descending);
//                                      "tag" keeps items whose "tags" hold it,
//                                      "pageLimit" (1..100, default 20),
//                                      "afterCreatedAt"/"afterId" continue
//                                      after that item; {"items": [...]}
//   POST /api/library/stream-url       {"blobHash", "kind"} -> {"url": a
//                                      relative address of the blob}; 404 for
//                                      an unknown blob
//   POST /api/library/mint-url         {"blobHash", "downloadFilename"} ->
//                                      {"url": the same relative address};
//                                      404 for an unknown blob
//   GET  /api/library/blobs/<hash>     the blob's bytes; Range aware unless
//                                      its length is undeclared (chunked)
//
// The listing and the stream and download addresses want a valid bearer
// token (401 without); the blob route, like signed storage addresses, wants
// none. Items are JSON objects served as they are given, so a test may
// register any odd item.
// Thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace oqtest {

class FakeLibrary {
  public:
    using Json = nlohmann::ordered_json;

    void add(Json item);
    void remove(const std::string& id);
    void clear();

    // The bytes served for `hash`. Undeclared: no length, no ranges.
    void setBlob(const std::string& hash, std::string bytes, bool declareLength = true);
    // Overrides the "url" that the stream and download addresses answer for `hash`.
    void setStreamUrl(const std::string& hash, std::string url);
    static std::string blobPath(const std::string& hash) { return "/api/library/blobs/" + hash; }
    // The `nth` listing request from now on (1: the next) answers `status`
    // with `body` instead of a page.
    void failListing(int nth, int status, std::string body = {});

    // True when the route is one of the library's.
    static bool handles(const std::string& path);
    void serve(const httplib::Request& req, const std::string& body, httplib::Response& res, bool authorised);

  private:
    struct Blob {
        std::string bytes;
        bool declareLength = true;
    };
    void list(const httplib::Request& req, httplib::Response& res);
    // The stream and download address requests: both answer the blob's address.
    void streamUrl(const std::string& body, httplib::Response& res);
    void blob(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::vector<Json> items_;
    bool sorted_ = true; // items_ in listing order
    std::map<std::string, Blob> blobs_;
    std::map<std::string, std::string> streamUrls_;
    std::map<int, std::pair<int, std::string>> listingFaults_; // by listing number
    int listings_ = 0;
};

} // namespace oqtest
