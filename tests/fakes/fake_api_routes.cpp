// The fake's routes for the API calls and event streams that pages send
// through the assistant's bridge: an echo and the event streams behind the
// bearer token (401 without a valid one, as the service answers), and bodies
// of an exact size in UTF-8 bytes, which a page may also fetch directly
// (cross-origin) as the benchmark's peer.
#include <algorithm>
#include <cstdlib>

#include "fakes/fake_routes.h"

namespace oqtest {

namespace {

constexpr long long kMaxSizedBody = 80ll << 20;

// Exactly `size` bytes: {"pad":"..."} once there is room for it, the padding
// of ASCII letters or of two-byte "é"s (with one letter when the count is odd).
std::string sizedBody(size_t size, bool accented) {
    if (size < 10) return std::string(size, 'x');
    size_t room = size - 10;
    std::string pad;
    pad.reserve(room);
    if (accented) {
        if (room % 2 == 1) {
            pad += 'x';
            --room;
        }
        for (size_t i = 0; i < room / 2; ++i) pad += "\xc3\xa9";
    } else {
        pad.assign(room, 'x');
    }
    return "{\"pad\":\"" + pad + "\"}";
}

} // namespace

void FakeService::addApiRoutes(std::vector<Route>& routes) {
    routes.push_back({"*", std::regex("/api/echo(/.*)?"), [this](const Call& call, httplib::Response& res) {
                          if (!isAccessTokenValid(call.bearer())) {
                              fake::json(res, 401, "{\"error\":\"unauthenticated\"}");
                              return;
                          }
                          res.set_header("X-Echo-Method", call.req.method);
                          res.set_content(call.body, "application/json");
                      }});
    routes.push_back({"GET", std::regex("/api/bytes/([0-9]{1,12})"), [](const Call& call, httplib::Response& res) {
                          const auto size = std::min(std::atoll(call.match[1].str().c_str()), kMaxSizedBody);
                          res.set_header("Access-Control-Allow-Origin", "*");
                          // A type the fake never compresses: a browser asking for
                          // brotli would otherwise wait on the fake's compressor.
                          res.set_content(
                              sizedBody(static_cast<size_t>(size), call.req.get_param_value("fill") == "accent"),
                              "application/octet-stream");
                      }});
    routes.push_back({"GET", std::regex("/api/events/(.*)"), [this](const Call& call, httplib::Response& res) {
                          if (!isAccessTokenValid(call.bearer())) {
                              fake::json(res, 401, "{\"error\":\"unauthenticated\"}");
                              return;
                          }
                          playEvents(call.match[1].str(), res);
                      }});
}

} // namespace oqtest
