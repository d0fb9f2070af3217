/*
 * Header lookups shared by requests and answers: linear scans of the header list, with names
 * matched through equalsIgnoringCase.
 */
#include "http_message.h"

#include <algorithm>

namespace oq::webview {

namespace {

// Done by hand so that the locale has no say and bytes beyond ASCII stay as they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal reads as many characters of `b` as `a`
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Still a view into the caller's characters, so it must not outlive them.
    return text;
}

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    // A header sent with an empty value gives the same result; hasHeader tells the two apart.
    return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
    return headerCount(name) > 0;
}

int HttpRequest::headerCount(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const auto& h) { return equalsIgnoringCase(h.first, name); }));
}

void HttpResponse::setHeader(std::string name, std::string value) {
    // The erase still reads `name`, so it has to come before the move below.
    std::erase_if(headers, [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

bool HttpResponse::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

} // namespace oq::webview
