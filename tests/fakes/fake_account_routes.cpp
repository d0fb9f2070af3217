// The fake account service's account routes: the signed-in user's profile.
#include "fakes/fake_routes.h"

namespace oqtest {

void FakeService::addAccountRoutes(std::vector<Route>& routes) {
    routes.push_back(
        {"GET", std::regex("/api/account"), [this](const Call& call, httplib::Response& res) {
             const auto token = call.bearer();
             // Takes mutex_ itself, so this handler must not hold it. A token passes until its
             // sign-in is revoked, whatever expires_in said, and each valid token gets the same
             // fixed user.
             if (!isAccessTokenValid(token)) {
                 fake::json(res, 401, "{\"error\":\"unauthenticated\"}");
             } else {
                 fake::json(
                     res, 200,
                     "{\"user\":{\"id\":\"u-1\",\"email\":\"ada@example.com\",\"name\":\"Ada\",\"plan\":\"pro\"}}");
             }
         }});
}

} // namespace oqtest
