// The fake's plumbing routes: an echo of the request and plain status paths
// (any method), for the HTTP exchange and retry tests.
#include "fakes/fake_routes.h"

namespace oqtest {

void FakeService::addBasicRoutes(std::vector<Route>& routes) {
    routes.push_back({"*", std::regex("/echo"), [](const Call& call, httplib::Response& res) {
                          res.set_header("X-Echo-Method", call.req.method);
                          res.set_content(call.body, "text/plain");
                      }});
    routes.push_back({"*", std::regex("/status/.*"),
                      [](const Call&, httplib::Response& res) { res.set_content("ok", "text/plain"); }});
}

} // namespace oqtest
