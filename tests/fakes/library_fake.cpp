/*
 * Keeps library items and blobs in memory and answers the listing, address and blob requests for
 * them. serve() picks the handler from path and method; tests change the same data from their own
 * thread, so each access to it takes mutex_. Items are sorted only when a listing needs it, and
 * blob bytes are copied out under the lock so that sending them does not hold it.
 */
#include "fakes/library_fake.h"

#include "fakes/byte_range.h"

#include <httplib.h>

#include <algorithm>
#include <memory>

namespace oqtest {

namespace {

// A missing field or one that is not a string reads as empty, so incomplete items can still be
// compared and sorted without an exception.
std::string textOf(const FakeLibrary::Json& item, const char* name) {
    const auto it = item.find(name);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

} // namespace

void FakeLibrary::add(Json item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    // Sorting is left to the next listing, so adding many items costs one sort. Removing items
    // keeps the order and needs no new one.
    sorted_ = false;
}

void FakeLibrary::remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const Json& i) { return textOf(i, "id") == id; }),
                 items_.end());
}

void FakeLibrary::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

void FakeLibrary::setBlob(const std::string& hash, std::string bytes, bool declareLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    blobs_[hash] = {std::move(bytes), declareLength};
}

void FakeLibrary::setStreamUrl(const std::string& hash, std::string url) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamUrls_[hash] = std::move(url);
}

void FakeLibrary::failListing(int nth, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts from the listings already made: after three listings, nth 1 makes the fourth one
    // fail.
    listingFaults_[listings_ + nth] = {status, std::move(body)};
}

bool FakeLibrary::handles(const std::string& path) {
    return path == "/api/library" || path == "/api/library/stream-url" || path == "/api/library/mint-url" ||
           path.rfind("/api/library/blobs/", 0) == 0;
}

void FakeLibrary::serve(const httplib::Request& req, const std::string& body, httplib::Response& res, bool authorised) {
    // Blobs come before the token check, so a download by address needs no Authorization header.
    // For the other paths the token is checked before the method: a wrong method without a valid
    // token gets 401, not 405.
    if (req.path.rfind("/api/library/blobs/", 0) == 0) return blob(req, res);
    if (!authorised) return json(res, 401, "{\"error\":\"unauthenticated\"}");
    if (req.path == "/api/library" && req.method == "GET") return list(req, res);
    if ((req.path == "/api/library/stream-url" || req.path == "/api/library/mint-url") && req.method == "POST")
        return streamUrl(body, res);
    json(res, 405, "{\"error\":\"method\"}");
}

void FakeLibrary::list(const httplib::Request& req, httplib::Response& res) {
    const auto param = [&req](const char* name) {
        return req.has_param(name) ? std::optional<std::string>(req.get_param_value(name)) : std::nullopt;
    };
    const auto tag = param("tag");
    // No limit gives 20, "500" gives 100, and "0" or text that is no number gives 1, so a page has
    // room for at least one item.
    const int limit = std::clamp(std::atoi(param("pageLimit").value_or("20").c_str()), 1, 100);
    const auto afterCreatedAt = param("afterCreatedAt").value_or("");
    const auto afterId = param("afterId");

    // Both parts are compared as text, so createdAt must use one format whose text order is its
    // time order. The id decides between items of the same time.
    const auto key = [](const Json& i) { return std::make_pair(textOf(i, "createdAt"), textOf(i, "id")); };
    Json page = Json::array();
    std::lock_guard<std::mutex> lock(mutex_);
    // A listing that is made to fail counts too, and the next one moves on to the following
    // number, so a retry succeeds unless it has a fault of its own.
    if (const auto fault = listingFaults_.find(++listings_); fault != listingFaults_.end()) {
        res.status = fault->second.first;
        res.set_content(fault->second.second, "text/html");
        return;
    }
    if (!sorted_) {
        std::stable_sort(items_.begin(), items_.end(), [&](const Json& a, const Json& b) { return key(a) > key(b); });
        sorted_ = true;
    }
    for (const auto& item : items_) {
        // Only items that passed the filters count towards the limit.
        if (static_cast<int>(page.size()) >= limit) break;
        if (tag) {
            const auto tags = item.find("tags");
            if (tags == item.end() || !tags->is_array() || std::find(tags->begin(), tags->end(), *tag) == tags->end())
                continue;
        }
        // The order is descending, so the next page holds the keys strictly below the cursor. With
        // (03,b), (03,a), (02,c) and the cursor (03,b), it starts at (03,a) and repeats nothing.
        // Without afterId the time alone is ignored.
        if (afterId && !(key(item) < std::make_pair(afterCreatedAt, *afterId))) continue;
        page.push_back(item);
    }
    json(res, 200, Json{{"items", page}}.dump());
}

void FakeLibrary::streamUrl(const std::string& body, httplib::Response& res) {
    // Exceptions are switched off: malformed JSON gives a value that is not an object, and the
    // hash stays empty.
    const auto request = Json::parse(body, nullptr, false);
    const auto hash = request.is_object() ? textOf(request, "blobHash") : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // An address set by the test wins over the blob's own path and needs no stored blob.
    if (const auto it = streamUrls_.find(hash); it != streamUrls_.end())
        return json(res, 200, Json{{"url", it->second}}.dump());
    if (blobs_.count(hash) == 0) return json(res, 404, "{\"error\":\"not found\"}");
    json(res, 200, Json{{"url", blobPath(hash)}}.dump());
}

void FakeLibrary::blob(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const Blob> blob;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = blobs_.find(req.path.substr(std::string("/api/library/blobs/").size()));
        if (it == blobs_.end()) {
            res.status = 404;
            return;
        }
        // The providers below run after this function returns, so they share this copy; replacing
        // the blob meanwhile does not affect them.
        blob = std::make_shared<const Blob>(it->second);
    }
    const auto total = static_cast<std::int64_t>(blob->bytes.size());
    if (!blob->declareLength) {
        res.status = 200;
        // Without a declared length the Range header is ignored and the whole blob goes out in
        // chunks of up to 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. The position is
        // kept in a shared counter that lasts from call to call.
        res.set_chunked_content_provider("application/octet-stream",
                                         [blob, sent = std::make_shared<size_t>(0)](size_t, httplib::DataSink& sink) {
                                             if (*sent >= blob->bytes.size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const auto n = std::min<size_t>(65536, blob->bytes.size() - *sent);
                                             const bool ok = sink.write(blob->bytes.data() + *sent, n);
                                             *sent += n;
                                             return ok;
                                         });
        return;
    }
    ByteRange range;
    if (!answerByteRange(req.get_header_value("Range"), total, res, range)) return;
    const auto first = static_cast<size_t>(range.first);
    res.set_content_provider(static_cast<size_t>(range.last - range.first + 1), "application/octet-stream",
                             [blob, first](size_t offset, size_t want, httplib::DataSink& sink) {
                                 // The offset counts from the start of the range, not of the blob:
                                 // for bytes 1000 to 1999, offset 0 reads at index 1000. Each call
                                 // sends at most 65536 bytes, and httplib calls again for the
                                 // rest.
                                 return sink.write(blob->bytes.data() + first + offset, std::min<size_t>(want, 65536));
                             });
}

} // namespace oqtest
