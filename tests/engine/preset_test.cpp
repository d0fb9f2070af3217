// Preset documents: paths rooted at the entry name, value checks against the
// manifest's parameters, sample references.
#include <gtest/gtest.h>

#include <string>

#include "package/parsed_plugin.h"
#include "support/package_fixture.h"

using oqtest::all;
using oqtest::Json;
using oqtest::Mutation;
using oqtest::PackageFixture;
using oqtest::parseError;
using oqtest::removeAt;
using oqtest::setAt;

namespace {

using oqtest::M;
using oqtest::P;
// Spelled out in full because messages about a preset start with its entry name, and the expected
// texts below are built by appending to it.
const std::string F = "presets/init.json";

using Case = oqtest::ParseCase;

// The instrument with a sample slot "pad" (default asset present) and a bool
// parameter "on".
PackageFixture withSlots() {
    PackageFixture f = PackageFixture::instrument();
    // The default names an entry of the package, so the next line has to add that entry. Twelve
    // placeholder bytes are enough, since parsing accepts them without any audio data.
    f.set(M, "/samples", Json::array({{{"id", "pad"}, {"name", "Pad"}, {"default", "samples/pad.wav"}}}));
    f.setBytes("samples/pad.wav", "RIFF....WAVE");
    // The "-" at the end of the pointer appends to the array, which keeps the two parameters of
    // the instrument and their order.
    f.set(M, "/parameters/-", {{"id", "on"}, {"slot", 3}, {"name", "On"}, {"type", "bool"}, {"default", false}});
    return f;
}

} // namespace

TEST(PresetTest, Errors) {
    // Two rows depend on order. In "first faulty value wins" the wave is broken first, yet cutoff
    // is reported because it comes first in the document. In "second listed preset" the copy keeps
    // the id "init" under the name warm.json, so only the later preset fails. An array or scalar
    // under "samples" is not refused for its type: its entries get the index or an empty text as
    // key, and that key is then no sample slot.
    const std::vector<Case> cases = {
        {"missing entry", [](PackageFixture& f) { f.removeEntry(P); }, F + ": missing"},
        {"format", setAt(P, "/format", "oq-preset/2"), F + ": not oq-preset/1"},
        {"format missing", removeAt(P, "/format"), F + ": missing 'format'"},
        {"format type", setAt(P, "/format", 1), F + ".format: must be a string"},
        {"id mismatch", setAt(P, "/id", "Init"), F + ": id does not match the file name"},
        {"id missing", removeAt(P, "/id"), F + ": missing 'id'"},
        {"id type", setAt(P, "/id", 1), F + ".id: must be a string"},
        {"name missing", removeAt(P, "/name"), F + ": missing 'name'"},
        {"name type", setAt(P, "/name", nullptr), F + ".name: must be a string"},
        {"values missing", removeAt(P, "/values"), F + ": missing 'values'"},
        {"values array", setAt(P, "/values", Json::array()), F + ".values: must be an object"},
        {"value out of range", setAt(P, "/values/cutoff", 20001),
         F + ".values.cutoff: is outside the parameter's range"},
        {"value text", setAt(P, "/values/cutoff", "2000"), F + ".values.cutoff: must be a number"},
        {"value null", setAt(P, "/values/cutoff", nullptr), F + ".values.cutoff: must be a number, bool or string"},
        {"enum unknown", setAt(P, "/values/wave", "tri"), F + ".values.wave: 'tri' is not an option"},
        {"enum number", setAt(P, "/values/wave", 0), F + ".values.wave: must be an option value"},
        {"bool number", setAt(P, "/values/on", 1), F + ".values.on: must be true or false"},
        {"first faulty value wins", all({setAt(P, "/values/wave", 0), setAt(P, "/values/cutoff", -1)}),
         F + ".values.cutoff: is outside the parameter's range"},
        {"not a sample slot", setAt(P, "/samples", {{"drum", true}}), F + ".samples.drum: not a sample slot"},
        {"array entries keyed by index", setAt(P, "/samples", Json::array({true})),
         F + ".samples.0: not a sample slot"},
        {"scalar entry has empty key", setAt(P, "/samples", 5), F + ".samples.: not a sample slot"},
        {"hash type", setAt(P, "/samples", {{"pad", {{"hash", 5}}}}), F + ".samples.pad.hash: must be a string"},
        {"name type", setAt(P, "/samples", {{"pad", {{"hash", "sha256:00"}, {"name", 5}}}}),
         F + ".samples.pad.name: must be a string"},
        {"second listed preset",
         all({setAt(M, "/presets", Json::array({"init", "warm"})),
              [](PackageFixture& f) { f.setDocument("presets/warm.json", f.doc(P)); }}),
         "presets/warm.json: id does not match the file name"},
    };
    const PackageFixture base = withSlots();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes its own copy, so a fault cannot leak into the next one.
        PackageFixture f = base;
        c.mutate(f);
        EXPECT_EQ(parseError(f), c.expected);
    }
}

TEST(PresetTest, NoSampleSlotsRejectsEverySampleEntry) {
    PackageFixture f = PackageFixture::instrument();
    f.set(P, "/samples", {{"pad", true}});
    EXPECT_EQ(parseError(f), F + ".samples.pad: not a sample slot");
    // A null in place of the samples counts as no samples at all, unlike the scalar 5 in the table
    // above, which yields one entry with an empty key.
    f.set(P, "/samples", nullptr);
    EXPECT_EQ(parseError(f), "(parsed)");
}

TEST(PresetTest, RecordsKeepValuesAsWritten) {
    PackageFixture f = withSlots();
    // The order differs from the manifest's on purpose: the records must follow the document, with
    // wave before cutoff. "volume" is dropped without an error, so wave moves up to index 0 and
    // three of the four values remain.
    f.set(P, "/values", {{"volume", 0.5}, {"wave", "square"}, {"cutoff", 2000.5}, {"on", true}});
    f.set(P, "/samples", {{"pad", {{"hash", "sha256:ab"}, {"name", "kick.wav"}}}});
    // An unknown key at the root of a preset does not stop the parse.
    f.set(P, "/extra", "ignored");
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
    const oq::Preset& preset = plugin.presets.at(0);
    ASSERT_EQ(preset.values.size(), 3u); // "volume" is not a parameter
    EXPECT_EQ(preset.values[0].first, "wave");
    EXPECT_EQ(preset.values[0].second, oq::Value::ofString("square"));
    EXPECT_EQ(preset.values[1].first, "cutoff");
    EXPECT_EQ(preset.values[1].second, oq::Value::ofNumber(2000.5));
    EXPECT_EQ(preset.values[2].second, oq::Value::ofBool(true));
    ASSERT_EQ(preset.samples.size(), 1u);
    EXPECT_FALSE(preset.samples[0].second.isDefault);
    EXPECT_EQ(preset.samples[0].second.hash, "sha256:ab");
    EXPECT_EQ(preset.samples[0].second.name, "kick.wav");
}

TEST(PresetTest, DefaultReferences) {
    // Whatever the entry is, without a "hash" it stands for the slot's default sample. The last
    // one has a name but no hash, and its name is dropped, so a default reference carries neither.
    for (const Json& entry : {Json(true), Json(nullptr), Json("x"), Json(3), Json{{"name", "kick.wav"}}}) {
        PackageFixture f = withSlots();
        f.set(P, "/samples", {{"pad", entry}});
        const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
        ASSERT_EQ(plugin.presets[0].samples.size(), 1u) << entry.dump();
        const oq::SampleRef& ref = plugin.presets[0].samples[0].second;
        EXPECT_TRUE(ref.isDefault) << entry.dump();
        EXPECT_EQ(ref.hash, "");
        EXPECT_EQ(ref.name, "");
    }
    PackageFixture f = withSlots();
    f.set(P, "/samples", {{"pad", {{"hash", "sha256:cd"}}}});
    // Copied by value because the parsed plugin is a temporary that is gone at the end of this
    // statement; a reference into it would dangle.
    const oq::SampleRef ref = oq::parsePlugin(f.package()).presets[0].samples[0].second;
    EXPECT_FALSE(ref.isDefault);
    // The name is optional beside a hash and is left empty when absent.
    EXPECT_EQ(ref.name, "");
}

TEST(PresetTest, RepeatedIdIsReadTwiceAndUnlistedEntriesNever) {
    PackageFixture f = PackageFixture::instrument();
    f.set(M, "/presets", Json::array({"init", "init"}));
    // Broken on purpose: the parse can only succeed if a preset the manifest does not list is left
    // unread.
    f.setBytes("presets/other.json", "{ not json");
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
    // Listing an id twice is no error and is not merged, so the records keep the same count and
    // places as the manifest's list.
    ASSERT_EQ(plugin.presets.size(), 2u);
    EXPECT_EQ(plugin.presets[0].id, plugin.presets[1].id);
    EXPECT_EQ(plugin.presets[0].values, plugin.presets[1].values);
}
