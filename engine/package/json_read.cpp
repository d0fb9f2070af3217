#include "package/json_read.h"

#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include "package/unzip.h"

namespace oq::jsonread {

static_assert(oqcli::kMaxManifestBytes == kMaxDocumentBytes,
              "a manifest the lister accepts must be one the parser reads");

namespace {

// Containers nested deeper than this are emptied as soon as they close. No
// document rule looks more than a few levels down, so every result stays the
// same, but no stored value is ever deeper than this: the ordered object type
// copies its earlier members when it grows, and such a copy recurses through
// the whole depth of a member.
constexpr std::size_t kMaxKeptDepth = 256;

// Builds the same document as the JSON library's own parser (a repeated key
// keeps its first position and takes the last value), but finds repeated keys
// through a hash index instead of the ordered object's linear search, which
// makes a document of tens of thousands of keys quadratic to parse.
class DocumentBuilder {
  public:
    Json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(std::int64_t v) { return put(v); }
    bool number_unsigned(std::uint64_t v) { return put(v); }
    bool number_float(double v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(std::move(v)); }

    bool start_object(std::size_t) {
        Json* slot = nextSlot();
        *slot = Json::object();
        stack_.push_back(Frame{slot, {}, nullptr});
        return true;
    }
    bool key(std::string& k) {
        Frame& frame = stack_.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        const auto found = frame.keys.find(k);
        if (found != frame.keys.end()) {
            frame.pending = &(members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
        } else {
            frame.keys.emplace(k, members.size());
            members.emplace_back(std::move(k), nullptr);
            frame.pending = &members.back().second;
        }
        return true;
    }
    bool end_object() { return close(Json::object()); }
    bool start_array(std::size_t) {
        Json* slot = nextSlot();
        *slot = Json::array();
        stack_.push_back(Frame{slot, {}, nullptr});
        return true;
    }
    bool end_array() { return close(Json::array()); }

    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    struct Frame {
        Json* container; // stays valid: only the innermost container grows
        std::unordered_map<std::string, std::size_t> keys;
        Json* pending; // object member chosen by the last key
    };
    std::vector<Frame> stack_;

    Json* nextSlot() {
        if (stack_.empty()) return &root;
        Frame& frame = stack_.back();
        if (frame.container->is_object()) return frame.pending;
        frame.container->push_back(nullptr);
        return &frame.container->back();
    }

    template <typename V> bool put(V&& value) {
        *nextSlot() = Json(std::forward<V>(value));
        return true;
    }

    bool close(Json empty) {
        if (stack_.size() > kMaxKeptDepth) *stack_.back().container = std::move(empty);
        stack_.pop_back();
        return true;
    }
};

} // namespace

Json parseJson(const Package& package, const std::string& name) {
    const Bytes* bytes = package.get(name);
    if (bytes == nullptr) throw LoadError(name, "missing");
    if (bytes->size() > kMaxDocumentBytes) throw LoadError(name, "larger than 256 KB");
    try {
        DocumentBuilder builder;
        Json::sax_parse(bytes->begin(), bytes->end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
        return std::move(builder.root);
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

bool libraryBool(const Json& json) {
    return json.get<bool>();
}

std::string decimal(std::size_t n) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

} // namespace oq::jsonread
