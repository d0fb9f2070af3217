/*
 * Checks the raw pointers, indices and sizes a caller passes, then forwards to the engine or reads
 * the plug-in it currently publishes. Queries about the plug-in go through withPlugin, which
 * supplies a neutral answer (-1, 0, 0.0 or empty text) before a load; paramAt and presetAt do the
 * same duty for indices by giving null. Names, ids and other texts are handed out as pointers into
 * the plug-in's own strings, not as copies, so they last no longer than that plug-in does.
 * Loading, by contrast, copies the caller's bytes before the engine sees them.
 */
#include "api/engine_api.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "api/param_text.h"
#include "package/package.h"

namespace oq::api {

const char* const kBadSampleRate = Engine::kBadSampleRate;

namespace {

// The answer of the text queries when there is nothing to tell: a literal, so callers get a valid,
// terminated string instead of null.
const char* const kNone = "";

// Calls f(plugin) with the plug-in the engine publishes, or answers `none`
// before any load.
template <typename R, typename F> R withPlugin(Engine& engine, R none, F&& f) {
    // R is deduced from `none`, and the result of f is converted to it. A query that yields a
    // double must therefore pass 0.0: a plain 0 would make R an int and cut 0.75 down to 0.
    return engine.withAudioPlugin([&](const ParsedPlugin* plugin) -> R {
        if (plugin == nullptr) return none;
        return f(*plugin);
    });
}

// Manifest parameter `index`, or null outside 0 .. count - 1.
const ManifestParam* paramAt(const ParsedPlugin& plugin, int index) {
    const auto& params = plugin.manifest.params;
    // The sign is tested before the cast to an unsigned size. The kParams limit hides manifest
    // parameters beyond what the engine holds, in step with paramCount.
    if (index < 0 || static_cast<std::size_t>(index) >= params.size() || index >= Engine::kParams) return nullptr;
    return &params[static_cast<std::size_t>(index)];
}

const Preset* presetAt(const ParsedPlugin& plugin, int index) {
    // Unlike parameters, presets have no engine limit; the list's own size is the bound.
    if (index < 0 || static_cast<std::size_t>(index) >= plugin.presets.size()) return nullptr;
    return &plugin.presets[static_cast<std::size_t>(index)];
}

} // namespace

bool validSampleRate(double sampleRate) {
    return Engine::acceptsSampleRate(sampleRate);
}

void noteFailure(Engine& engine, const char* text) noexcept {
    try {
        // Building the string for the error text can throw, and an exception leaving a noexcept
        // function would end the process.
        engine.setLastError(text);
    } catch (...) {
        // Out of memory for the text itself: the result code still tells.
    }
}

oq_engine* create(int maxBlock, double sampleRate) noexcept {
    // Null stands for both a refused rate and a failed construction, as there is no engine yet to
    // hold an error text. On success the caller owns the new object.
    if (!validSampleRate(sampleRate)) return nullptr;
    try {
        return new oq_engine(maxBlock, sampleRate);
    } catch (...) {
        return nullptr;
    }
}

int prepare(Engine& engine, int maxBlock, double sampleRate) {
    // A refused rate never reaches the engine's own prepare; the caller finds the reason in the
    // last error text.
    if (!validSampleRate(sampleRate)) {
        engine.setLastError(kBadSampleRate);
        return -1;
    }
    return engine.prepare(maxBlock, sampleRate);
}

int load(Engine& engine, const oq_entry* entries, int count) {
    // A null array is accepted with a count of zero or less: the loop then does nothing and an
    // empty package goes on to the engine.
    if (entries == nullptr && count > 0) {
        engine.setLastError("no package entries given");
        return -1;
    }
    Package package;
    for (int i = 0; i < count; ++i) {
        const oq_entry& entry = entries[i];
        if (entry.name == nullptr) continue;
        // Null data with size 0 is a valid empty entry. With any other size the whole load is
        // given up before the engine's load is called.
        if (entry.data == nullptr && entry.size != 0) {
            engine.setLastError(std::string(entry.name) + ": no data");
            return -1;
        }
        // An entry of size 0 stays in the package with no bytes. If a name comes twice, the later
        // entry replaces the earlier one.
        Bytes bytes;
        if (entry.size != 0) bytes.assign(entry.data, entry.data + entry.size);
        package.entries.insert_or_assign(std::string(entry.name), std::move(bytes));
    }
    return engine.load(std::move(package));
}

int loadSample(Engine& engine, const char* slot, const std::uint8_t* data, std::size_t size, const char* fileName) {
    // Null data is refused here even when the size is 0, while a missing file name is merely
    // passed on as empty text.
    if (slot == nullptr || data == nullptr) {
        engine.setLastError(slot == nullptr ? "no sample slot given" : "no sample data given");
        return -1;
    }
    return engine.loadSample(slot, data, size, fileName != nullptr ? fileName : "");
}

int resetSample(Engine& engine, const char* slot) {
    if (slot == nullptr) return -1;
    return engine.resetSample(slot);
}

const char* pluginId(Engine& engine) {
    return withPlugin(engine, kNone, [](const ParsedPlugin& p) { return p.manifest.id.c_str(); });
}

const char* pluginVersion(Engine& engine) {
    return withPlugin(engine, kNone, [](const ParsedPlugin& p) { return p.manifest.version.c_str(); });
}

const char* pluginHash(Engine& engine) {
    return withPlugin(engine, kNone, [](const ParsedPlugin& p) { return p.hash.c_str(); });
}

int pluginIsInstrument(Engine& engine) {
    // Three answers: 1 for an instrument, 0 for another plug-in, -1 when none is loaded.
    return withPlugin(engine, -1, [](const ParsedPlugin& p) { return p.manifest.isInstrument ? 1 : 0; });
}

int paramCount(Engine& engine) {
    return withPlugin(engine, 0, [](const ParsedPlugin& p) {
        return static_cast<int>(std::min<std::size_t>(p.manifest.params.size(), Engine::kParams));
    });
}

int paramInfo(Engine& engine, int index, oq_param_info* out) {
    // The fields of `out` are written only when the result is 0; on -1 the caller's struct is left
    // as it was.
    if (out == nullptr) return -1;
    return withPlugin(engine, -1, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        if (param == nullptr) return -1;
        out->id = param->id.c_str();
        out->name = param->name.c_str();
        out->group = param->group.c_str();
        out->unit = param->unit.c_str();
        out->type = static_cast<int>(param->type);
        out->slot = param->slot;
        out->min = param->min;
        out->max = param->max;
        out->defaultValue = param->defaultValue;
        // Reported as 0 for types other than Enum, whatever the option list holds.
        out->optionCount = param->type == ParamType::Enum ? static_cast<int>(param->optionValues.size()) : 0;
        out->automatable = param->automatable ? 1 : 0;
        return 0;
    });
}

int paramIndex(Engine& engine, const char* id) {
    if (id == nullptr) return -1;
    return withPlugin(engine, -1, [&](const ParsedPlugin& p) {
        // paramAt gives null one past the last visible parameter, which ends the loop under the
        // same limit as the other queries. The first match wins.
        for (int i = 0; paramAt(p, i) != nullptr; ++i) {
            if (p.manifest.params[static_cast<std::size_t>(i)].id == id) return i;
        }
        return -1;
    });
}

const char* paramOption(Engine& engine, int index, int option) {
    return withPlugin(engine, kNone, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        if (param == nullptr || option < 0 || static_cast<std::size_t>(option) >= param->optionValues.size()) {
            return kNone;
        }
        return param->optionValues[static_cast<std::size_t>(option)].c_str();
    });
}

const char* paramOptionLabel(Engine& engine, int index, int option) {
    return withPlugin(engine, kNone, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        // Checked against the labels' own size, not that of the values, so an option without a
        // label gives empty text instead of a read past the end.
        if (param == nullptr || option < 0 || static_cast<std::size_t>(option) >= param->optionLabels.size()) {
            return kNone;
        }
        return param->optionLabels[static_cast<std::size_t>(option)].c_str();
    });
}

int paramFormat(Engine& engine, int index, char* buf, int size, double value) {
    if (buf == nullptr || size <= 0) return -1;
    return withPlugin(engine, -1, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        if (param == nullptr) return -1;
        const std::string text = paramText(*param, value);
        // One byte is kept for the terminator; size is at least 1 here, so the subtraction cannot
        // wrap. With a size of 5, a text of 8 bytes is cut to 4 plus the terminator and the result
        // is still 8, so a result of `size` or more tells the caller it was cut.
        const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buf, text.data(), copied);
        buf[copied] = '\0';
        return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    });
}

double paramToNormalized(Engine& engine, int index, double value) {
    return withPlugin(engine, 0.0, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        // An index without a parameter also gives 0.0, which cannot be told apart from a real
        // normalized 0.
        return param != nullptr ? param->toNormalized(value) : 0.0;
    });
}

double paramFromNormalized(Engine& engine, int index, double normalized) {
    return withPlugin(engine, 0.0, [&](const ParsedPlugin& p) {
        const ManifestParam* param = paramAt(p, index);
        return param != nullptr ? param->fromNormalized(normalized) : 0.0;
    });
}

double paramGet(Engine& engine, int index) {
    return withPlugin(engine, 0.0, [&](const ParsedPlugin& p) {
        // The manifest describes the parameter but its current value lives in the engine, so the
        // index is checked against the plug-in first.
        return paramAt(p, index) != nullptr ? engine.paramValue(index) : 0.0;
    });
}

int presetCount(Engine& engine) {
    return withPlugin(engine, 0, [](const ParsedPlugin& p) { return static_cast<int>(p.presets.size()); });
}

const char* presetId(Engine& engine, int index) {
    return withPlugin(engine, kNone, [&](const ParsedPlugin& p) {
        const Preset* preset = presetAt(p, index);
        return preset != nullptr ? preset->id.c_str() : kNone;
    });
}

const char* presetName(Engine& engine, int index) {
    return withPlugin(engine, kNone, [&](const ParsedPlugin& p) {
        const Preset* preset = presetAt(p, index);
        return preset != nullptr ? preset->name.c_str() : kNone;
    });
}

int getState(Engine& engine, char* dst, int capacity) {
    const std::string state = engine.getState();
    // Refusing INT_MAX itself leaves room for the caller to add 1 for the terminator without
    // overflowing an int.
    if (state.size() >= static_cast<std::size_t>(INT_MAX)) {
        engine.setLastError("state text too large");
        return -1;
    }
    const int length = static_cast<int>(state.size());
    // All or nothing, unlike paramFormat: a state of 100 bytes needs a capacity of 101, and with
    // 100 nothing is written. The length is returned either way, so a call with a null dst asks
    // for the size.
    if (dst != nullptr && length < capacity) std::memcpy(dst, state.c_str(), state.size() + 1);
    return length;
}

int setState(Engine& engine, const char* json) {
    // Null is refused here with its own error text; judging the text itself is left to the engine.
    if (json == nullptr) {
        engine.setLastError("no state text given");
        return -1;
    }
    return engine.setState(json);
}

} // namespace oq::api
