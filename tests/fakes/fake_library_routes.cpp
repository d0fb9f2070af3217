// The fake account service's library routes: uploads (multipart, for a valid
// bearer token).
#include "fakes/fake_routes.h"

namespace oqtest {

void FakeService::addLibraryRoutes(std::vector<Route>& routes)
{
    routes.push_back({"POST", std::regex("/api/library/upload"), [this](const Call& call, httplib::Response& res) {
        if (!isAccessTokenValid(call.bearer())) {
            fake::json(res, 401, "{\"error\":\"unauthenticated\"}");
        } else {
            fake::json(res, 200, "{\"id\":\"item-1\",\"bytes\":" + std::to_string(call.body.size()) + "}");
        }
    }});
}

}  // namespace oqtest
