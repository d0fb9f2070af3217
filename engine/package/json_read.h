// The field readers that every package document rule is written with.
//
// Internal to the package parser. Each reader takes the JSON value of the
// object being read and that object's path; where a fault concerns a member,
// the reader adds "." + key to the path itself. Faults throw oq::LoadError.
//
// Sub-documents are only ever taken by const reference: a package document may
// nest ~100,000 levels deep under a key that no rule reads, and copying,
// dumping or comparing such a value would recurse that deep. Parsing and
// freeing are iterative in the JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "package/load_error.h"
#include "package/package.h"
#include "package/value.h"

namespace oq::jsonread {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxDocumentBytes = 262'144;

// The entry `name` parsed as one insertion-ordered document, comments refused.
// Faults at the path `name`: "missing", "larger than 256 KB",
// "not valid JSON: " + the library's text.
Json parseJson(const Package& package, const std::string& name);

// The member `key` of `value`, or null when `value` is not an object or has no
// such member. Never throws.
const Json* member(const Json& value, const char* key);

// The member `key` (of any type); "missing '<key>'" at `path` when absent or
// when `value` is not an object.
const Json& req(const Json& value, const char* key, const std::string& path);

// req, then a string; else "must be a string" at path.key.
const std::string& str(const Json& value, const char* key, const std::string& path);

// The member as a string, or `fallback` when absent or `value` is no object;
// a present member that is not a string (null included) fails like str.
std::string optStr(const Json& value, const char* key, const std::string& path, const std::string& fallback);

// req, then a number ("must be a number") within -1e300..1e300 ("must be
// finite"), both at path.key.
double num(const Json& value, const char* key, const std::string& path);

// A scalar as a Value; null, arrays and objects fail with
// "must be a number, bool or string" at `path`.
Value toValue(const Json& json, const std::string& path);

// True when `json` is a JSON integer (written without fraction or exponent)
// whose value lies in lo..hi. The value is compared as the number it is, so
// no wrap-around can bring a large integer into range.
bool isIntegerIn(const Json& json, std::int64_t lo, std::int64_t hi);

// The JSON library's own boolean read: a non-boolean throws its type error.
bool libraryBool(const Json& json);

// `n` written in decimal, independent of the process locale.
std::string decimal(std::size_t n);

// The list rule: an array yields its elements with their index in decimal as
// key, an object its members in document order with their names, null nothing,
// and any other value itself once with the empty key.
template <typename Visit> void forEachEntry(const Json& list, Visit&& visit) {
    if (list.is_null()) return;
    if (list.is_array()) {
        std::size_t index = 0;
        for (const Json& element : list) visit(decimal(index++), element);
    } else if (list.is_object()) {
        for (auto it = list.begin(); it != list.end(); ++it) visit(it.key(), it.value());
    } else {
        visit(std::string(), list);
    }
}

} // namespace oq::jsonread
