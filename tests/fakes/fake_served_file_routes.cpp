// The fake's served files: bytes a test hands it (real media, unlike the
// synthetic /files/ content), answered whole or by byte range.
#include "fakes/byte_range.h"
#include "fakes/fake_routes.h"

namespace oqtest {

// Stores the bytes behind a new shared pointer instead of overwriting them, so an answer already
// under way finishes with the file it started with.
void FakeService::serveFile(const std::string& name, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeService::addServedFileRoutes(std::vector<Route>& routes) {
    auto serve = [this](const Call& call, httplib::Response& res) {
        std::shared_ptr<const std::string> bytes;
        {
            // Only the pointer is copied under the lock; cutting a large file then holds up no
            // other request.
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = served_.find(call.match[1].str());
            if (found != served_.end()) bytes = found->second;
        }
        if (bytes == nullptr) {
            res.status = 404;
            return;
        }
        ByteRange range;
        if (!answerByteRange(call.req.get_header_value("Range"), static_cast<std::int64_t>(bytes->size()), res, range))
            return;
        // Both ends of the range are inclusive: first 0 and last 99 make 100 bytes.
        res.set_content(bytes->substr(static_cast<std::size_t>(range.first),
                                      static_cast<std::size_t>(range.last - range.first + 1)),
                        "application/octet-stream");
    };
    // The group also takes slashes, so a name such as a/b.mp4 works.
    routes.push_back({"GET", std::regex("/served/(.+)"), serve});
}

} // namespace oqtest
