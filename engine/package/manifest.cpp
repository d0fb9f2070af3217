/*
 * Turns the parsed manifest JSON into a Manifest, throwing at the first fault, and looks up
 * parameters and sample slots by id. The order of reading matters: retired entries and sample ids
 * are checked against the parameters already stored, and defaultPreset against the preset ids.
 * readParam judges one parameter alone, while readManifest compares parameters with each other.
 * Faults are LoadErrors, except that wrongly typed booleans and retired slots raise the JSON
 * library's own type error.
 */
#include "package/manifest.h"

#include <cmath>

#include "package/document_rules.h"
#include "package/identifiers.h"
#include "package/node_catalogue.h"

namespace oq {

int Manifest::paramIndex(const std::string& paramId) const {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].id == paramId) return static_cast<int>(i);
    return -1;
}

// While readManifest is still filling samples, this sees only the slots stored so far, which is
// what makes it usable as a duplicate test.
int Manifest::sampleIndex(const std::string& slotId) const {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].id == slotId) return static_cast<int>(i);
    return -1;
}

namespace rules {
namespace {

using jsonread::Json;
using jsonread::member;
using jsonread::num;
using jsonread::optStr;
using jsonread::req;
using jsonread::str;

constexpr std::size_t kMaxParams = 64;
constexpr std::size_t kMinOptions = 2;
constexpr std::size_t kMaxOptions = 32;

// Fields shared by all types are read first, then the branch for the type sets the bounds and
// default. Errors name the parameter by its index, since its id may be absent or malformed.
ManifestParam readParam(const Json& p, std::size_t index) {
    const std::string path = "manifest.parameters[" + jsonread::decimal(index) + "]";
    ManifestParam param;

    param.id = str(p, "id", path);
    if (!matchesId(param.id)) throw LoadError(path, "bad parameter id");

    // Judged as the integer the text writes, never as a wrapped 32-bit value;
    // an absent slot is no integer either.
    const Json* slot = member(p, "slot");
    // 3.0 is refused as well as 65, because only a number written as an integer counts. The range
    // check also means the narrowing read below cannot lose anything.
    if (slot == nullptr || !jsonread::isIntegerIn(*slot, 1, 64)) throw LoadError(path, "slot must be 1..64");
    param.slot = slot->get<std::int32_t>();

    param.name = str(p, "name", path);
    param.group = optStr(p, "group", path, "");
    param.description = optStr(p, "description", path, "");
    param.unit = optStr(p, "unit", path, "none");
    const std::string& type = str(p, "type", path);
    const std::string scale = optStr(p, "scale", path, "linear");
    // Text other than "log" or "exp" gives linear without an error.
    param.scale = scale == "log"   ? ManifestParam::kScaleLog
                  : scale == "exp" ? ManifestParam::kScaleExp
                                   : ManifestParam::kScaleLinear;
    if (const Json* automatable = member(p, "automatable")) param.automatable = jsonread::libraryBool(*automatable);
    // An absent step keeps 0, while an explicit null fails as not a number. Zero and negative
    // steps are accepted because they mean no grid.
    if (member(p, "step") != nullptr) param.step = num(p, "step", path);

    if (type == "float" || type == "int") {
        param.type = type == "float" ? ParamType::Float : ParamType::Int;
        param.min = num(p, "min", path);
        param.max = num(p, "max", path);
        // Equal bounds fail too, so the range of a Float or Int is never empty.
        if (!(param.max > param.min)) throw LoadError(path, "min must be below max");
        if (param.scale == ManifestParam::kScaleLog && !(param.min > 0.0))
            throw LoadError(path, "a log scale needs min > 0");
        param.defaultValue = num(p, "default", path);
        // Tested before the final clamp, which would otherwise pull an outside default to the
        // nearest bound without reporting it.
        if (param.defaultValue < param.min || param.defaultValue > param.max)
            throw LoadError(path, "default is outside min..max");
    } else if (type == "bool") {
        param.type = ParamType::Bool;
        param.min = 0.0;
        param.max = 1.0;
        const Json& def = req(p, "default", path);
        if (!def.is_boolean()) throw LoadError(path, "default must be true or false");
        param.defaultValue = def.get<bool>() ? 1.0 : 0.0;
    } else if (type == "enum") {
        param.type = ParamType::Enum;
        const Json* options = member(p, "options");
        if (options == nullptr || !options->is_array() || options->size() < kMinOptions ||
            options->size() > kMaxOptions)
            throw LoadError(path, "enum needs 2..32 options");
        const std::string optionsPath = path + ".options";
        for (const Json& option : *options) {
            // Value and label are pushed together to keep the two vectors parallel; if either is
            // missing, the throw discards the whole parameter.
            param.optionValues.push_back(str(option, "value", optionsPath));
            param.optionLabels.push_back(str(option, "label", optionsPath));
        }
        param.min = 0.0;
        // Four options give the bounds 0..3. The minimum of two options keeps max above min here
        // as well.
        param.max = static_cast<double>(param.optionValues.size() - 1);
        const std::string defaultPath = path + ".default";
        // valueFrom checks against the parameter itself, so type, options and bounds have to be
        // filled in before this call. A missing default is reported at path, an unsuitable one at
        // path.default.
        param.defaultValue = param.valueFrom(jsonread::toValue(req(p, "default", path), defaultPath), defaultPath);
    } else {
        throw LoadError(path, "type must be float, int, bool or enum");
    }
    // Brings the default onto the values the parameter can take: an Int default of 2.5 within
    // 0..10 becomes 3, and a Float default moves to its step grid.
    param.defaultValue = param.clamp(param.defaultValue);
    return param;
}

// A retired slot is judged as the number it is, cut towards zero: a value
// beyond the 32-bit range can never equal a slot and is never wrapped into one.
bool retiredSlotIsReused(const Json& slot, const std::vector<ManifestParam>& params) {
    // The library converts a boolean to an int32_t without complaint, so true would pass the read
    // below as 1. The type error is therefore raised by hand.
    if (slot.is_boolean())
        throw Json::type_error::create(302, std::string("type must be number, but is ") + slot.type_name(), &slot);
    if (!slot.is_number()) (void)slot.get<std::int32_t>(); // the library's own type error
    // 3.9 is cut to 3 and matches slot 3, while 4294967299 stays whole and matches nothing,
    // although its low 32 bits are also 3.
    const double cut = std::trunc(slot.get<double>());
    for (const ManifestParam& p : params)
        if (static_cast<double>(p.slot) == cut) return true;
    return false;
}

} // namespace

// The package is consulted only to confirm that default sample assets exist. The record is built
// in a local, so a throw leaves no partial manifest behind.
Manifest readManifest(const Json& doc, const Package& package) {
    const std::string root = "manifest";
    Manifest m;

    if (str(doc, "format", root) != "oq-plugin/1") throw LoadError("manifest.format", "not oq-plugin/1");
    m.id = str(doc, "id", root);
    if (!matchesPluginId(m.id)) throw LoadError("manifest.id", "bad plugin id");
    m.version = str(doc, "version", root);
    if (!matchesVersion(m.version)) throw LoadError("manifest.version", "bad version");
    m.name = str(doc, "name", root);
    const std::string& kind = str(doc, "kind", root);
    if (kind == "instrument")
        m.isInstrument = true;
    else if (kind == "effect")
        m.isInstrument = false;
    else
        throw LoadError("manifest.kind", "must be instrument or effect");

    const Json& engine = req(doc, "engine", root);
    m.profile = str(engine, "profile", "manifest.engine");
    if (m.profile != nodeReference().profile)
        throw LoadError("manifest.engine.profile", "profile '" + m.profile + "' is not supported by this engine");

    const Json* parameters = member(doc, "parameters");
    // The array is required but may be empty. Using member instead of req gives an absent key the
    // same message as a wrong type.
    if (parameters == nullptr || !parameters->is_array() || parameters->size() > kMaxParams)
        throw LoadError("manifest.parameters", "must be an array of at most 64");
    for (std::size_t i = 0; i < parameters->size(); ++i) {
        ManifestParam param = readParam((*parameters)[i], i);
        // Runs before the push, so a parameter is never compared with itself. Ids are compared
        // first: one that repeats both id and slot is reported as a duplicate id. With at most 64
        // parameters, each loop makes no more than 2016 comparisons in total.
        for (const ManifestParam& earlier : m.params)
            if (earlier.id == param.id) throw LoadError("manifest.parameters." + param.id, "duplicate id");
        for (const ManifestParam& earlier : m.params)
            if (earlier.slot == param.slot) throw LoadError("manifest.parameters." + param.id, "duplicate slot");
        m.params.push_back(std::move(param));
    }

    if (const Json* retired = member(doc, "retired")) {
        jsonread::forEachEntry(*retired, [&](const std::string&, const Json& entry) {
            const std::string& retiredId = str(entry, "id", "manifest.retired");
            if (m.paramIndex(retiredId) >= 0)
                throw LoadError("manifest.retired", "retired id '" + retiredId + "' is reused");
            // An absent slot skips the check, but an explicit null is a present member and ends in
            // the library's type error.
            if (const Json* slot = member(entry, "slot"); slot != nullptr && retiredSlotIsReused(*slot, m.params))
                throw LoadError("manifest.retired", "retired slot is reused");
        });
    }

    if (const Json* samples = member(doc, "samples")) {
        jsonread::forEachEntry(*samples, [&](const std::string&, const Json& entry) {
            SampleSlot slot;
            slot.id = str(entry, "id", "manifest.samples");
            const std::string path = "manifest.samples." + slot.id;
            // Sample slots share one set of ids with parameters, so a sample may not take a
            // parameter's id either.
            if (!matchesId(slot.id) || m.paramIndex(slot.id) >= 0 || m.sampleIndex(slot.id) >= 0)
                throw LoadError(path, "bad or duplicate id");
            slot.name = str(entry, "name", path);
            // A null default counts as no default and leaves defaultAsset empty.
            if (const Json* def = member(entry, "default"); def != nullptr && !def->is_null()) {
                slot.defaultAsset = str(entry, "default", path);
                if (package.get(slot.defaultAsset) == nullptr)
                    throw LoadError(path, "default asset is not in the package");
            }
            m.samples.push_back(std::move(slot));
        });
    }

    jsonread::forEachEntry(req(doc, "presets", root), [&](const std::string&, const Json& entry) {
        // The string test must come first, since get_ref throws the library's error on any other
        // type.
        if (!entry.is_string() || !matchesPresetId(entry.get_ref<const std::string&>()))
            throw LoadError("manifest.presets", "bad preset id");
        m.presetIds.push_back(entry.get<std::string>());
    });

    m.defaultPreset = str(doc, "defaultPreset", root);
    bool listed = false;
    for (const std::string& presetId : m.presetIds) listed = listed || presetId == m.defaultPreset;
    // Presets given as null or an empty list pass the loop above without an entry and are refused
    // here, so a manifest that loads has at least one preset.
    if (!listed) throw LoadError("manifest.defaultPreset", "not in presets");

    const Json& io = req(doc, "io", root);
    // An instrument must state true and an effect false; leaving midiIn out is an error for both.
    if (jsonread::libraryBool(req(io, "midiIn", "manifest.io")) != m.isInstrument)
        throw LoadError("manifest.io", "midiIn must match kind");
    return m;
}

} // namespace rules
} // namespace oq
