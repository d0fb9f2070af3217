#include "package/json_read.h"

#include <charconv>

namespace oq::jsonread {

namespace {

// Containers nested deeper than this are emptied as soon as the parser closes
// them. No document rule looks more than a few levels down, so every result
// stays the same, but no stored value is ever deeper than this: the ordered
// object type copies its earlier members when it grows, and that copy
// recurses through the whole depth of a member.
constexpr int kMaxKeptDepth = 256;

bool truncateDeepContainers(int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > kMaxKeptDepth) {
        if (event == Json::parse_event_t::array_end) parsed = Json::array();
        else if (event == Json::parse_event_t::object_end) parsed = Json::object();
    }
    return true;
}

} // namespace

Json parseJson(const Package& package, const std::string& name) {
    const Bytes* bytes = package.get(name);
    if (bytes == nullptr) throw LoadError(name, "missing");
    if (bytes->size() > kMaxDocumentBytes) throw LoadError(name, "larger than 256 KB");
    try {
        return Json::parse(bytes->begin(), bytes->end(), truncateDeepContainers, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        throw LoadError(name, std::string("not valid JSON: ") + e.what());
    }
}

const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json& req(const Json& value, const char* key, const std::string& path) {
    const Json* m = member(value, key);
    if (m == nullptr) throw LoadError(path, std::string("missing '") + key + "'");
    return *m;
}

const std::string& str(const Json& value, const char* key, const std::string& path) {
    const Json& m = req(value, key, path);
    if (!m.is_string()) throw LoadError(path + "." + key, "must be a string");
    return m.get_ref<const std::string&>();
}

std::string optStr(const Json& value, const char* key, const std::string& path, const std::string& fallback) {
    const Json* m = member(value, key);
    if (m == nullptr) return fallback;
    if (!m->is_string()) throw LoadError(path + "." + key, "must be a string");
    return m->get_ref<const std::string&>();
}

double num(const Json& value, const char* key, const std::string& path) {
    const Json& m = req(value, key, path);
    if (!m.is_number()) throw LoadError(path + "." + key, "must be a number");
    const double d = m.get<double>();
    if (!(d >= -1e300 && d <= 1e300)) throw LoadError(path + "." + key, "must be finite");
    return d;
}

Value toValue(const Json& json, const std::string& path) {
    if (json.is_number()) return Value::ofNumber(json.get<double>());
    if (json.is_string()) return Value::ofString(json.get_ref<const std::string&>());
    if (json.is_boolean()) return Value::ofBool(json.get<bool>());
    throw LoadError(path, "must be a number, bool or string");
}

bool isIntegerIn(const Json& json, std::int64_t lo, std::int64_t hi) {
    if (json.is_number_unsigned()) {
        const auto u = json.get<std::uint64_t>();
        return hi >= 0 && u <= static_cast<std::uint64_t>(hi) && (lo <= 0 || u >= static_cast<std::uint64_t>(lo));
    }
    if (json.is_number_integer()) {
        const auto i = json.get<std::int64_t>();
        return i >= lo && i <= hi;
    }
    return false;
}

bool libraryBool(const Json& json) { return json.get<bool>(); }

std::string decimal(std::size_t n) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

} // namespace oq::jsonread
