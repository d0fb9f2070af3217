/*
 * Drives the engine through its exported C functions and turns failures into gtest expectations,
 * so the helper carries on and still returns its result. A test creates an engine with makeEngine,
 * loads a package with loadFixture, then renders and reads the state. bindEveryParameter edits the
 * fixture's JSON, so it has to run before the load.
 */
#include "support/api_engine.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace oqtest {

EnginePtr makeEngine(int maxBlock, double sampleRate) {
    EnginePtr e(oq_create(maxBlock, sampleRate));
    EXPECT_NE(e, nullptr);
    return e;
}

void bindEveryParameter(PackageFixture& effect) {
    Json& graph = effect.doc("dsp/graph.json");
    std::set<std::string> bound;
    for (const Json& binding : graph["bindings"]) bound.insert(binding["param"].get<std::string>());
    for (const Json& param : effect.doc("manifest.json")["parameters"]) {
        const std::string id = param["id"].get<std::string>();
        if (bound.count(id) != 0) continue;
        const std::string type = param["type"].get<std::string>();
        Json map;
        // A parameter running from -60 to 6 has those ends mapped to gains of -12 and 0.
        if (type == "float" || type == "int") {
            map = {{"curve", "linear"}, {"from", Json::array({param["min"], param["max"]})}, {"to", {-12, 0}}};
        } else {
            Json table = Json::object();
            if (type == "bool") {
                table = {{"false", -12}, {"true", 0}};
            } else {
                for (const Json& option : param["options"]) table[option["value"].get<std::string>()] = -6;
            }
            map = {{"curve", "enum"}, {"table", table}};
        }
        graph["main"]["nodes"].push_back(Json{{"id", "b_" + id}, {"type", "gain@1"}});
        graph["bindings"].push_back(
            Json{{"param", id}, {"to", Json::array({Json{{"target", "b_" + id + ".gain"}, {"map", map}}})}});
    }
}

std::vector<oq_entry> entryList(const oq::EntryMap& entries) {
    std::vector<oq_entry> list;
    // Iterates by reference because each entry holds raw pointers into the map's keys and bytes;
    // the map must outlive the list. loadFixture keeps both as locals until oq_load returns.
    for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});
    return list;
}

int loadFixture(oq_engine* e, const PackageFixture& fixture) {
    const oq::EntryMap entries = fixture.entries();
    const std::vector<oq_entry> list = entryList(entries);
    const int result = oq_load(e, list.data(), static_cast<int>(list.size()));
    EXPECT_EQ(result, 0) << oq_last_error(e);
    return result;
}

std::string stateText(oq_engine* e) {
    const int length = oq_get_state(e, nullptr, 0);
    if (length < 0) return "(" + std::to_string(length) + ")";
    // The filler is not zero, so the terminator check below proves the engine wrote one: length 10
    // gives 11 bytes, and text[10] must change from 0x7f to 0.
    std::string text(static_cast<std::size_t>(length) + 1, '\x7f');
    EXPECT_EQ(oq_get_state(e, text.data(), length + 1), length);
    EXPECT_EQ(text[static_cast<std::size_t>(length)], '\0');
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void renderSilence(oq_engine* e, int frames) {
    float l[64];
    float r[64];
    float* out[2] = {l, r};
    // 150 frames run as blocks of 64, 64 and 22; a count of zero makes no call.
    for (int done = 0; done < frames; done += 64) oq_process(e, nullptr, out, std::min(64, frames - done));
}

} // namespace oqtest
