// The engine's state text: the parameter values and user samples of the
// loaded plug-in, saved as compact JSON and restored into an engine that has
// loaded the same plug-in (same manifest id, any version).
//
// Saving never fails for the engine's own data: text that is not valid UTF-8
// (a user-sample file name from the file system) is written with U+FFFD in
// place of each bad byte, so the host always gets a state to store. Restoring
// takes text from a DAW project: nesting deeper than 256 levels is refused
// before the JSON library sees it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "json_nesting.h"
#include "package/load_error.h"
#include "runtime/engine.h"

namespace oq {

namespace {

constexpr std::size_t kMaxStateDepth = 256;
const char* const kNoPlugin = "no plugin loaded";
const char* const kOtherPlugin = "state belongs to a different plugin";

// A saved parameter value: bool as true/false, enum as its option value text,
// float and int as a floating-point number (null when not finite).
nlohmann::ordered_json savedValue(const ManifestParam& param, double x) {
    switch (param.type) {
    case ParamType::Bool:
        return x >= 0.5;
    case ParamType::Enum: {
        if (param.optionValues.empty()) return "";
        const double last = static_cast<double>(param.optionValues.size() - 1);
        // NaN and values below 0 take the first option.
        const double limited = x > 0.0 ? std::min(x, last) : 0.0;
        return param.optionValues[static_cast<std::size_t>(limited)];
    }
    default:
        if (!std::isfinite(x)) return nullptr;
        return x; // a double: the library writes 3 as 3.0
    }
}

// The members of a JSON object, or of an array under the keys "0", "1", ...;
// the objects of the restore are key-sorted, so this is ascending key order.
template <typename Visit> void forEachMember(const nlohmann::json& value, Visit&& visit) {
    if (!value.is_object() && !value.is_array()) return;
    for (const auto& item : value.items()) visit(item.key(), item.value());
}

} // namespace

std::string Engine::getState() const {
    if (!plugin_) return "{}";
    const Manifest& manifest = plugin_->manifest;
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["plugin"] = manifest.id;
    state["version"] = manifest.version;
    state["hash"] = plugin_->hash;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    const std::size_t paramCount = std::min<std::size_t>(manifest.params.size(), kParams);
    for (std::size_t i = 0; i < paramCount; ++i) {
        params[manifest.params[i].id] = savedValue(manifest.params[i], paramValue(static_cast<int>(i)));
    }
    state["params"] = std::move(params);
    nlohmann::ordered_json samples = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < manifest.samples.size(); ++i) {
        const bool held = i < userSamples_.size() && userSamples_[i].present;
        if (held) {
            const UserSample& s = userSamples_[i].sample;
            samples[manifest.samples[i].id] = {{"hash", s.hash}, {"name", s.name}};
        } else {
            samples[manifest.samples[i].id] = {{"default", true}};
        }
    }
    state["samples"] = std::move(samples);
    return state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int Engine::setState(const std::string& json) {
    if (!plugin_) {
        lastError_ = kNoPlugin;
        return -2;
    }
    missingSamples_.clear();
    if (jsonNestingDepth(json, kMaxStateDepth) > kMaxStateDepth) {
        lastError_ = "state nested deeper than 256 levels";
        return -1;
    }
    const Manifest& manifest = plugin_->manifest;
    try {
        // The default object type keeps its members sorted bytewise by key:
        // parameters and samples are visited in key order.
        const nlohmann::json root = nlohmann::json::parse(json, nullptr, true, false);
        if (!root.is_object()) (void)root.at("plugin"); // the library's type error
        const std::string id = root.contains("plugin") ? root.at("plugin").get<std::string>() : std::string();
        if (id != manifest.id) {
            lastError_ = kOtherPlugin;
            return -2;
        }

        if (root.contains("params")) {
            forEachMember(root.at("params"), [&](const std::string& key, const nlohmann::json& value) {
                const int index = manifest.paramIndex(key);
                if (index < 0 || index >= kParams) return;
                Value v;
                if (value.is_number()) {
                    v = Value::ofNumber(value.get<double>());
                } else if (value.is_boolean()) {
                    v = Value::ofBool(value.get<bool>());
                } else if (value.is_string()) {
                    v = Value::ofString(value.get<std::string>());
                } else {
                    return;
                }
                double restored = 0.0;
                try {
                    restored = manifest.params[static_cast<std::size_t>(index)].valueFrom(v, key);
                } catch (const LoadError&) {
                    return; // a value the parameter refuses is skipped
                }
                restoreParam(index, restored);
            });
        }

        if (root.contains("samples")) {
            forEachMember(root.at("samples"), [&](const std::string& key, const nlohmann::json& value) {
                const int index = manifest.sampleIndex(key);
                if (index < 0) return;
                const auto slot = static_cast<std::size_t>(index);
                const UserSampleEntry* held =
                    slot < userSamples_.size() && userSamples_[slot].present ? &userSamples_[slot] : nullptr;
                if (!value.is_object() || !value.contains("hash")) {
                    if (held != nullptr) resetSample(key);
                    return;
                }
                const std::string hash = value.at("hash").get<std::string>();
                if (held != nullptr && held->sample.hash == hash) return;
                if (!missingSamples_.empty()) missingSamples_ += ' ';
                missingSamples_ += key + ":" + hash;
            });
        }
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return -1;
    }
    return 0;
}

} // namespace oq
