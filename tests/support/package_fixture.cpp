/*
 * Builds small valid packages in memory, lets tests edit them, and turns them into the byte
 * entries the parser takes. Contents stay as JSON values or raw bytes in one map while a test
 * changes them. entries() serialises that map, and package() and zip() both start from it, so the
 * two forms carry the same bytes. setAt(), removeAt() and all() wrap edits to be run later, which
 * expectParseErrors() does before comparing the parser's exception text with the expected one.
 */
#include "support/package_fixture.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "package/parsed_plugin.h"
#include "support/zip_builder.h"

namespace oqtest {
namespace {

// The id init is the one both manifests list under presets and defaultPreset. The caller keys the
// values by its own manifest's parameter ids.
Json initPreset(Json values) {
    return Json{{"format", "oq-preset/1"}, {"id", "init"}, {"name", "Init"}, {"values", std::move(values)}};
}

} // namespace

PackageFixture PackageFixture::instrument() {
    PackageFixture f;
    f.setDocument("manifest.json", Json::parse(R"({
      "format": "oq-plugin/1",
      "id": "oqp_initsaw01",
      "version": "1.0.0",
      "name": "Init Saw",
      "kind": "instrument",
      "engine": {"profile": "rt1"},
      "parameters": [
        {"id": "cutoff", "slot": 1, "name": "Cutoff", "unit": "Hz", "type": "float",
         "min": 20, "max": 20000, "default": 2000, "scale": "log"},
        {"id": "wave", "slot": 2, "name": "Wave", "type": "enum",
         "options": [{"value": "saw", "label": "Saw"}, {"value": "square", "label": "Square"}],
         "default": "saw"}
      ],
      "presets": ["init"],
      "defaultPreset": "init",
      "io": {"midiIn": true}
    })"));
    f.setDocument("presets/init.json", initPreset(Json{{"cutoff", 2000}, {"wave", "saw"}}));
    // The bindings refer back to the manifest's parameter ids. The gain node's own amp is 0 and
    // the envelope feeds it with amount 1; ampEnv names that same node, so renaming env means
    // changing the connection and the config together.
    f.setDocument("dsp/graph.json", Json::parse(R"({
      "format": "oq-graph/1",
      "voice": {
        "nodes": [
          {"id": "osc", "type": "osc@1", "params": {"wave": "saw"}},
          {"id": "filter", "type": "svf@1", "params": {"mode": "lp", "cutoff": 2000}},
          {"id": "env", "type": "adsr@1"},
          {"id": "amp", "type": "gain@1", "params": {"amp": 0}}
        ],
        "connections": [
          {"from": "osc.out", "to": "filter.in"},
          {"from": "filter.out", "to": "amp.in"},
          {"from": "env.out", "to": "amp.amp", "amount": 1}
        ],
        "output": "amp.out",
        "config": {"voices": 8, "mode": "poly", "ampEnv": "env"}
      },
      "main": {"nodes": [], "output": "voices"},
      "bindings": [
        {"param": "cutoff", "to": [{"target": "filter.cutoff"}]},
        {"param": "wave", "to": [{"target": "osc.wave"}]}
      ]
    })"));
    return f;
}

PackageFixture PackageFixture::effect() {
    PackageFixture f;
    f.setDocument("manifest.json", Json::parse(R"({
      "format": "oq-plugin/1",
      "id": "oqp_gainfx01",
      "version": "1.0.0",
      "name": "Gain FX",
      "kind": "effect",
      "engine": {"profile": "rt1"},
      "parameters": [
        {"id": "mix", "slot": 1, "name": "Mix", "type": "float", "min": 0, "max": 1, "default": 1}
      ],
      "presets": ["init"],
      "defaultPreset": "init",
      "io": {"midiIn": false}
    })"));
    f.setDocument("presets/init.json", initPreset(Json{{"mix", 1}}));
    // The map is the identity, so a mix of 0.25 gives an amp of 0.25.
    f.setDocument("dsp/graph.json", Json::parse(R"({
      "format": "oq-graph/1",
      "main": {
        "nodes": [{"id": "amp", "type": "gain@1"}],
        "connections": [{"from": "input", "to": "amp.in"}],
        "output": "amp.out"
      },
      "bindings": [
        {"param": "mix", "to": [{"target": "amp.amp", "map": {"curve": "linear", "from": [0, 1], "to": [0, 1]}}]}
      ]
    })"));
    return f;
}

// Throws when the entry is absent or held as raw bytes, so a mistyped entry name can't create a
// new one.
Json& PackageFixture::doc(const std::string& entry) {
    return std::get<Json>(entries_.at(entry));
}

const Json& PackageFixture::doc(const std::string& entry) const {
    return std::get<Json>(entries_.at(entry));
}

PackageFixture& PackageFixture::set(const std::string& entry, const std::string& pointer, Json value) {
    // The non-const pointer lookup creates missing object members on the way; a path leading
    // through a string or number throws.
    doc(entry)[Json::json_pointer(pointer)] = std::move(value);
    return *this;
}

PackageFixture& PackageFixture::remove(const std::string& entry, const std::string& pointer) {
    // A named local, because last refers to a string stored inside it.
    const Json::json_pointer ptr(pointer);
    Json& parent = doc(entry)[ptr.parent_pointer()];
    const std::string& last = ptr.back();
    if (parent.is_array()) {
        // Later elements move down, so removing /parameters/0 twice takes out the first two
        // parameters.
        parent.erase(static_cast<std::size_t>(std::stoul(last)));
        return *this;
    }
    // erase() returns 0 for an absent member, and the throw below then stops a misspelt pointer
    // from passing as a mutation.
    if (parent.is_object() && parent.erase(last) == 1) return *this;
    throw std::invalid_argument("no value at " + pointer);
}

PackageFixture& PackageFixture::setDocument(const std::string& entry, Json document) {
    entries_[entry] = std::move(document);
    return *this;
}

PackageFixture& PackageFixture::setBytes(const std::string& entry, std::string bytes) {
    entries_[entry] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return *this;
}

PackageFixture& PackageFixture::setBytes(const std::string& entry, std::vector<std::uint8_t> bytes) {
    entries_[entry] = std::move(bytes);
    return *this;
}

PackageFixture& PackageFixture::removeEntry(const std::string& entry) {
    entries_.erase(entry);
    return *this;
}

oq::EntryMap PackageFixture::entries() const {
    oq::EntryMap out;
    for (const auto& [name, content] : entries_) {
        if (const Json* json = std::get_if<Json>(&content)) {
            // Json keeps its members in insertion order, so an unchanged document gives the same
            // text each time.
            const std::string text = json->dump(2);
            out[name] = oq::Bytes(text.begin(), text.end());
        } else {
            out[name] = std::get<std::vector<std::uint8_t>>(content);
        }
    }
    return out;
}

oq::Package PackageFixture::package() const {
    return oq::Package{entries()};
}

std::vector<std::uint8_t> PackageFixture::zip() const {
    ZipBuilder builder;
    for (auto& [name, bytes] : entries()) {
        ZipEntry entry;
        entry.name = name;
        entry.data = bytes;
        builder.add(std::move(entry));
    }
    return builder.build();
}

Mutation setAt(std::string entry, std::string pointer, Json value) {
    // Captures by value, since the mutation runs after setAt() has returned and may run on several
    // fixtures.
    return [=](PackageFixture& f) { f.set(entry, pointer, value); };
}

Mutation removeAt(std::string entry, std::string pointer) {
    return [=](PackageFixture& f) { f.remove(entry, pointer); };
}

Mutation all(std::vector<Mutation> mutations) {
    return [=](PackageFixture& f) {
        // Each mutation sees the result of those before it, so array indices shift after a
        // removal.
        for (const Mutation& m : mutations) m(f);
    };
}

std::string parseError(oq::Package package) {
    try {
        (void)oq::parsePlugin(std::move(package));
    } catch (const std::exception& e) {
        return e.what();
    }
    // An ordinary return value, so a case that parses unexpectedly shows up as a text mismatch.
    return "(parsed)";
}

std::string parseError(const PackageFixture& fixture) {
    return parseError(fixture.package());
}

void expectParseErrors(const PackageFixture& base, const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        // Names the row in any failure reported during this iteration.
        SCOPED_TRACE(c.label);
        PackageFixture f = base;
        c.mutate(f);
        // A mismatch lets the remaining rows run, whereas a mutation that throws ends the whole
        // table.
        EXPECT_EQ(parseError(f), c.expected);
    }
}

} // namespace oqtest
