// The fake service's route table: each row is a method, a path pattern and a
// handler, and the first row whose method and pattern match a request answers
// it (after any scripted reply for that path). One source file per family of
// routes adds its rows (FakeService::add*Routes). Internal to the fake.
#pragma once

#include <httplib.h>

#include <functional>
#include <regex>
#include <string>

#include "fakes/fake_service.h"

namespace oqtest {

// One request as a handler sees it.
struct FakeService::Call {
    const httplib::Request& req;
    const std::string& body;     // raw body (multipart: as logged)
    const LoggedRequest& logged; // the log entry of this request
    std::smatch match;           // the pattern's groups over req.path

    // A field of a form-encoded body ("" when absent).
    std::string field(const std::string& name) const { return logged.formField(name).value_or(std::string()); }
    // The bearer token of the Authorization header ("" when there is none).
    std::string bearer() const;
};

struct FakeService::Route {
    std::string method; // "*" for any method; "GET" answers HEAD as well
    std::regex pattern; // matched against the whole path
    std::function<void(const Call&, httplib::Response&)> handler;
};

namespace fake {

// A JSON string literal of `s` (quotes and backslashes escaped).
std::string jsonString(const std::string& s);
// Sets a JSON answer.
void json(httplib::Response& res, int status, const std::string& body);

} // namespace fake

} // namespace oqtest
