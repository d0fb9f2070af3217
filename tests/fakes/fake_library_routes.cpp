// The fake account service's library routes: uploads (multipart, for a valid
// bearer token), and the listing, stream and download addresses and blobs of
// the account library (FakeLibrary, which checks their methods itself).
#include "fakes/fake_routes.h"
#include "fakes/library_fake.h"

namespace oqtest {

void FakeService::addLibraryRoutes(std::vector<Route>& routes) {
    auto library = [this](const Call& call, httplib::Response& res) {
        library_->serve(call.req, call.body, res, isAccessTokenValid(call.bearer()));
    };
    routes.push_back({"*", std::regex("/api/library"), library});
    routes.push_back({"*", std::regex("/api/library/stream-url"), library});
    routes.push_back({"*", std::regex("/api/library/mint-url"), library});
    routes.push_back({"*", std::regex("/api/library/blobs/.*"), library});
    routes.push_back({"POST", std::regex("/api/library/upload"), [this](const Call& call, httplib::Response& res) {
                          if (!isAccessTokenValid(call.bearer())) {
                              fake::json(res, 401, "{\"error\":\"unauthenticated\"}");
                          } else {
                              // The size of the file part, however much of it the log kept.
                              uint64_t bytes = 0;
                              for (const auto& part : call.logged.parts)
                                  if (part.name == "file") bytes = part.bytes;
                              fake::json(res, 200, "{\"id\":\"item-1\",\"bytes\":" + std::to_string(bytes) + "}");
                          }
                      }});
}

} // namespace oqtest
