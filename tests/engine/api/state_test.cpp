// The engine state through oq_get_state, oq_set_state and
// oq_state_missing_samples: the text as written (member order, numbers), the
// buffer protocol, round trips, missing user samples, foreign and malformed
// states.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "oq_engine.h"
#include "package/sha256.h"
#include "support/api_engine.h"
#include "support/audio_fixtures.h"
#include "support/package_fixture.h"

namespace oqtest {
namespace {

// An effect with a parameter of every type and two sample slots listed out of
// key order ("zeta" before "alpha").
PackageFixture stateFixture(const std::string& version = "1.0.0") {
    PackageFixture f = PackageFixture::effect();
    f.set("manifest.json", "/version", version);
    // The tests address parameters by position in this array, not by slot: mix is 0 although its
    // slot is 1, and freq is 4 although its slot is 5. Reordering the entries breaks the indices
    // used below.
    f.set("manifest.json", "/parameters", Json::parse(R"([
      {"id": "mix", "slot": 1, "name": "Mix", "type": "float", "min": 0, "max": 1, "default": 1},
      {"id": "voices", "slot": 2, "name": "Voices", "type": "int", "min": 1, "max": 8, "default": 3},
      {"id": "on", "slot": 3, "name": "On", "type": "bool", "default": true},
      {"id": "mode", "slot": 4, "name": "Mode", "type": "enum", "default": "hp",
       "options": [{"value": "lp", "label": "Low pass"}, {"value": "hp", "label": "High pass"}]},
      {"id": "freq", "slot": 5, "name": "Freq", "unit": "Hz", "type": "float", "min": 20, "max": 20000,
       "default": 440, "scale": "log"}
    ])"));
    // The saved text lists slots in this order and the missing list uses key order; with alpha
    // first the two could not be told apart.
    f.set("manifest.json", "/samples",
          Json::array({Json{{"id", "zeta"}, {"name", "Zeta"}}, Json{{"id", "alpha"}, {"name", "Alpha"}}}));
    // Differs from the manifest default of 1, so a mix of 0.5 in a test shows that the preset was
    // applied. The other parameters start at their manifest defaults.
    f.set("presets/init.json", "/values", Json{{"mix", 0.5}});
    // The compiler rejects a parameter that has no binding, so this has to follow the replacement
    // of the parameter list.
    bindEveryParameter(f);
    return f;
}

// Sixty-four equal samples at a fraction of 32767, for example 0.5 * 32767 = 16383.5. Different
// levels give files with different bytes and so different hashes.
std::vector<std::uint8_t> wav(double level) {
    return wavFile(WavFormat{}, std::vector<double>(64, level * 32767.0));
}

// Hashes a package built afresh from the fixture; the expected text relies on this equalling the
// hash of the package the engine loaded.
std::string hashOf(const PackageFixture& f) {
    return f.package().contentHash();
}

class StateTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(loadFixture(e(), stateFixture()), 0); }
    oq_engine* e() const { return engine.get(); }
    // Takes the engine as an argument because some tests load into a second one. It returns a
    // value, so it uses EXPECT: the ASSERT macros need a void function.
    int loadSample(oq_engine* target, const char* slot, const std::vector<std::uint8_t>& bytes, const char* name) {
        const int r = oq_load_sample(target, slot, bytes.data(), bytes.size(), name);
        EXPECT_EQ(r, 0) << oq_last_error(target);
        return r;
    }
    // Initialised during construction, before SetUp runs, which already uses e().
    EnginePtr engine = makeEngine();
};

TEST(StateEmpty, NothingLoaded) {
    EnginePtr engine = makeEngine();
    // The empty state is still an object, but it cannot be restored without a plug-in: the call
    // returns -2, and the missing list is an empty string rather than null.
    EXPECT_EQ(stateText(engine.get()), "{}");
    EXPECT_EQ(oq_set_state(engine.get(), "{}"), -2);
    EXPECT_STREQ(oq_last_error(engine.get()), "no plugin loaded");
    EXPECT_STREQ(oq_state_missing_samples(engine.get()), "");
}

TEST_F(StateTest, TextIsCompactOrderedAndTyped) {
    oq_set_param(e(), 1, 0, 3.0);          // int: written with a zero fraction
    oq_set_param(e(), 3, 0, 7.9);          // enum: option (int) 7.9 limited to the last
    oq_set_param(e(), 2, 0, 0.49);         // bool: below 0.5
    oq_set_param(e(), 4, 0, std::nan("")); // not finite: null
    const std::vector<std::uint8_t> sample = wav(0.5);
    loadSample(e(), "alpha", sample, "kick.wav");
    // Members come as plugin, version, hash, params, samples, with params and samples in manifest
    // order. A slot without a user sample is written as default true; a loaded one carries the
    // SHA-256 of the file bytes as passed in, not of decoded audio. mix still has the preset's
    // 0.5.
    const std::string expected = R"({"plugin":"oqp_gainfx01","version":"1.0.0","hash":")" + hashOf(stateFixture()) +
                                 R"(","params":{"mix":0.5,"voices":3.0,"on":false,"mode":"hp","freq":null},)" +
                                 R"("samples":{"zeta":{"default":true},"alpha":{"hash":"sha256:)" +
                                 oq::Sha256::hex(sample.data(), sample.size()) + R"(","name":"kick.wav"}}})";
    EXPECT_EQ(stateText(e()), expected);

    oq_set_param(e(), 3, 0, -2.0);
    oq_set_param(e(), 2, 0, 0.5);
    oq_set_param(e(), 0, 0, 1e-7);
    oq_set_param(e(), 4, 0, 12345.678);
    // The ordered type keeps members as they stand in the text; plain nlohmann::json would sort
    // them by key and hide a wrong order.
    const auto state = nlohmann::ordered_json::parse(stateText(e()));
    EXPECT_EQ(state["params"].dump(), R"({"mix":1e-07,"voices":3.0,"on":true,"mode":"lp","freq":12345.678})");
}

// The return value is the text length without the terminator, whatever the capacity, and the text
// is copied whole or not at all: it needs n + 1 bytes.
TEST_F(StateTest, BufferProtocol) {
    const std::string text = stateText(e());
    const int n = static_cast<int>(text.size());
    EXPECT_EQ(oq_get_state(e(), nullptr, 0), n);
    EXPECT_EQ(oq_get_state(e(), nullptr, 100000), n); // null dst: size query whatever the capacity

    // The filler shows which bytes were written, and the spare bytes reveal a write past the
    // terminator.
    std::vector<char> buf(static_cast<std::size_t>(n) + 8, '#');
    EXPECT_EQ(oq_get_state(e(), buf.data(), n), n); // no room for the NUL: nothing copied
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(oq_get_state(e(), buf.data(), 5), n);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(oq_get_state(e(), buf.data(), 0), n);
    EXPECT_EQ(oq_get_state(e(), buf.data(), -1), n);
    EXPECT_EQ(buf[0], '#');

    EXPECT_EQ(oq_get_state(e(), buf.data(), n + 1), n); // exact fit
    // Reading up to the first NUL gives the whole text, so the terminator stands at index n; the
    // byte after it must be untouched.
    EXPECT_EQ(std::string(buf.data()), text);
    EXPECT_EQ(buf[static_cast<std::size_t>(n) + 1], '#');
}

TEST_F(StateTest, RoundTripOnTheSameEngineChangesNothing) {
    oq_set_param(e(), 0, 0, 0.75);
    oq_set_param(e(), 3, 0, 0.0);
    loadSample(e(), "zeta", wav(0.25), "snare.wav");
    renderSilence(e(), 64);
    const std::string before = stateText(e());
    EXPECT_EQ(oq_set_state(e(), before.c_str()), 0) << oq_last_error(e());
    EXPECT_STREQ(oq_state_missing_samples(e()), "");
    EXPECT_EQ(stateText(e()), before);
}

TEST_F(StateTest, RestoreIntoAFreshEngineListsTheMissingSamples) {
    const std::vector<std::uint8_t> zeta = wav(0.25);
    const std::vector<std::uint8_t> alpha = wav(0.75);
    // Each value differs from the one a new engine starts with (0.5, 3, true, hp, 440), so
    // agreement in the fresh engine can only come from the restore.
    oq_set_param(e(), 0, 0, 0.125);
    oq_set_param(e(), 1, 0, 6.0);
    oq_set_param(e(), 2, 0, 0.0);
    oq_set_param(e(), 3, 0, 0.0);
    oq_set_param(e(), 4, 0, 1000.0);
    loadSample(e(), "zeta", zeta, "snare.wav");
    loadSample(e(), "alpha", alpha, "kick.wav");
    const std::string saved = stateText(e());

    EnginePtr fresh = makeEngine();
    ASSERT_EQ(loadFixture(fresh.get(), stateFixture()), 0);
    ASSERT_EQ(oq_set_state(fresh.get(), saved.c_str()), 0) << oq_last_error(fresh.get());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(oq_param_get(fresh.get(), i), oq_param_get(e(), i)) << i;
    // Key order of "samples", not manifest order.
    EXPECT_EQ(std::string(oq_state_missing_samples(fresh.get())),
              "alpha:sha256:" + oq::Sha256::hex(alpha.data(), alpha.size()) +
                  " zeta:sha256:" + oq::Sha256::hex(zeta.data(), zeta.size()));

    // The held alpha now matches the saved hash, so restoring the same text again leaves zeta
    // alone on the list.
    loadSample(fresh.get(), "alpha", alpha, "kick.wav");
    ASSERT_EQ(oq_set_state(fresh.get(), saved.c_str()), 0);
    EXPECT_EQ(std::string(oq_state_missing_samples(fresh.get())),
              "zeta:sha256:" + oq::Sha256::hex(zeta.data(), zeta.size()));
    loadSample(fresh.get(), "zeta", zeta, "other-name.wav"); // the name does not matter
    ASSERT_EQ(oq_set_state(fresh.get(), saved.c_str()), 0);
    EXPECT_STREQ(oq_state_missing_samples(fresh.get()), "");
}

TEST_F(StateTest, ADefaultMemberResetsAHeldSample) {
    loadSample(e(), "zeta", wav(0.25), "snare.wav");
    loadSample(e(), "alpha", wav(0.75), "kick.wav");
    // A slot entry that is not an object, here the number 7, resets the slot just as an explicit
    // default does.
    const std::string state = R"({"plugin":"oqp_gainfx01","samples":{"zeta":{"default":true},"alpha":7}})";
    ASSERT_EQ(oq_set_state(e(), state.c_str()), 0) << oq_last_error(e());
    const auto after = nlohmann::ordered_json::parse(stateText(e()));
    EXPECT_EQ(after["samples"].dump(), R"({"zeta":{"default":true},"alpha":{"default":true}})");
    EXPECT_STREQ(oq_state_missing_samples(e()), "");
}

TEST_F(StateTest, AStateOfAnotherPluginIsRefusedAndAnotherVersionApplies) {
    const double mix = oq_param_get(e(), 0);
    // Another id, no id and an empty id are refused alike, and mix keeps its value.
    for (const char* state : {R"({"plugin":"oqp_other01","params":{"mix":0.1}})", R"({"params":{"mix":0.1}})",
                              R"({"plugin":"","params":{"mix":0.1}})"}) {
        EXPECT_EQ(oq_set_state(e(), state), -2) << state;
        EXPECT_STREQ(oq_last_error(e()), "state belongs to a different plugin");
        EXPECT_EQ(oq_param_get(e(), 0), mix);
    }

    EnginePtr newer = makeEngine();
    ASSERT_EQ(loadFixture(newer.get(), stateFixture("2.0.0")), 0);
    oq_set_param(newer.get(), 0, 0, 0.1);
    const std::string fromNewer = stateText(newer.get());
    ASSERT_NE(fromNewer.find("\"version\":\"2.0.0\""), std::string::npos);
    EXPECT_EQ(oq_set_state(e(), fromNewer.c_str()), 0) << oq_last_error(e());
    EXPECT_EQ(oq_param_get(e(), 0), 0.1);
}

TEST_F(StateTest, MembersThatDoNotFitAreSkipped) {
    // Only mix fits. The rest are an unknown id, text for an int, an array for a bool, a value
    // outside the enum's options, an object for a float, a slot the manifest lacks and an unknown
    // top-level member.
    const std::string state = R"({"plugin":"oqp_gainfx01","params":{
        "mix":0.3, "unknown":1, "voices":"many", "on":[true], "mode":"bandpass", "freq":{"v":1}},
        "samples":{"nope":{"hash":"sha256:00"}}, "extra":[1,2,3]})";
    ASSERT_EQ(oq_set_state(e(), state.c_str()), 0) << oq_last_error(e());
    EXPECT_EQ(oq_param_get(e(), 0), 0.3);
    // Skipped members leave the starting values: voices 3, on true, mode option 1 (hp), freq 440.
    EXPECT_EQ(oq_param_get(e(), 1), 3.0);
    EXPECT_EQ(oq_param_get(e(), 2), 1.0);
    EXPECT_EQ(oq_param_get(e(), 3), 1.0);
    EXPECT_EQ(oq_param_get(e(), 4), 440.0);
    EXPECT_STREQ(oq_state_missing_samples(e()), "");

    // Values as they read: enum by option value, bool as true/false.
    ASSERT_EQ(oq_set_state(e(), R"({"plugin":"oqp_gainfx01","params":{"mode":"lp","on":false,"voices":5}})"), 0);
    EXPECT_EQ(oq_param_get(e(), 3), 0.0);
    EXPECT_EQ(oq_param_get(e(), 2), 0.0);
    EXPECT_EQ(oq_param_get(e(), 1), 5.0);
}

struct BadState {
    const char* text;
    const char* errorPart; // a piece of the library's message
};

TEST_F(StateTest, MalformedStatesFailWithTheLibrarysMessage) {
    // Failures of the text itself return -1, unlike -2 for a wrong plug-in. The array and null
    // parse but are not objects, so they fail with a type error instead of a parse error.
    const BadState cases[] = {
        {"", "parse error"},
        {"{\"plugin\":", "parse error"},
        {"/* saved */ {\"plugin\":\"oqp_gainfx01\"}", "parse error"}, // no comments
        {"{\"plugin\":\"oqp_gainfx01\"} trailing", "parse error"},
        {"{\"plugin\":\"\xff\"}", "parse error"}, // not UTF-8
        {"[1,2]", "type_error"},
        {"null", "type_error"},
        {"{\"plugin\":7}", "type must be string"},
    };
    for (const BadState& c : cases) {
        EXPECT_EQ(oq_set_state(e(), c.text), -1) << c.text;
        EXPECT_NE(std::string(oq_last_error(e())).find(c.errorPart), std::string::npos)
            << c.text << " -> " << oq_last_error(e());
    }
    EXPECT_EQ(oq_set_state(e(), nullptr), -1);
}

TEST_F(StateTest, AFailureInTheSamplesKeepsWhatWasAppliedBefore) {
    // alpha is handled before zeta, whose numeric hash then fails. There is no rollback: mix keeps
    // 0.2 and alpha stays on the missing list.
    const std::string state = R"({"plugin":"oqp_gainfx01","params":{"mix":0.2},
        "samples":{"alpha":{"hash":"sha256:aa"},"zeta":{"hash":42}}})";
    EXPECT_EQ(oq_set_state(e(), state.c_str()), -1);
    EXPECT_NE(std::string(oq_last_error(e())).find("type must be string"), std::string::npos) << oq_last_error(e());
    EXPECT_EQ(oq_param_get(e(), 0), 0.2);
    EXPECT_STREQ(oq_state_missing_samples(e()), "alpha:sha256:aa");
    // The next restore starts a new list.
    ASSERT_EQ(oq_set_state(e(), R"({"plugin":"oqp_gainfx01"})"), 0);
    EXPECT_STREQ(oq_state_missing_samples(e()), "");
}

TEST_F(StateTest, NestingDeeperThan256IsRefusedBeforeParsing) {
    const auto nested = [](int depth) {
        // The outer object is level 1, so depth - 1 arrays follow: nested(256) has 255 opening
        // brackets and is the deepest accepted.
        return R"({"plugin":"oqp_gainfx01","extra":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
               std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
    };
    EXPECT_EQ(oq_set_state(e(), nested(256).c_str()), 0) << oq_last_error(e());
    EXPECT_EQ(oq_set_state(e(), nested(257).c_str()), -1);
    EXPECT_STREQ(oq_last_error(e()), "state nested deeper than 256 levels");
    EXPECT_EQ(oq_set_state(e(), nested(100000).c_str()), -1);
    // Brackets inside strings are text, not nesting.
    const std::string inString = R"({"plugin":"oqp_gainfx01","note":")" + std::string(1000, '[') + "\"}";
    // With 1000 brackets in the string, a scan that ignored quotes would refuse this text.
    EXPECT_EQ(oq_set_state(e(), inString.c_str()), 0) << oq_last_error(e());
}

TEST_F(StateTest, ASampleNameThatIsNotUtf8IsSavedWithReplacementCharacters) {
    const std::vector<std::uint8_t> sample = wav(0.5);
    // The hyphen and the dot end the hex escapes; a following hex digit would be read as part of
    // them.
    loadSample(e(), "alpha", sample, "caf\xe9-\xff.wav"); // Latin-1 bytes from a file system
    const std::string text = stateText(e());
    ASSERT_GT(text.size(), 2u);
    // Each invalid byte becomes U+FFFD, the three bytes EF BF BD, so two of them appear here.
    EXPECT_NE(text.find("\"name\":\"caf\xef\xbf\xbd-\xef\xbf\xbd.wav\""), std::string::npos) << text;
    // The text is valid JSON and restores: the hash, not the name, matters.
    EXPECT_EQ(oq_set_state(e(), text.c_str()), 0) << oq_last_error(e());
    EXPECT_STREQ(oq_state_missing_samples(e()), "");
    EnginePtr fresh = makeEngine();
    ASSERT_EQ(loadFixture(fresh.get(), stateFixture()), 0);
    ASSERT_EQ(oq_set_state(fresh.get(), text.c_str()), 0) << oq_last_error(fresh.get());
    EXPECT_EQ(std::string(oq_state_missing_samples(fresh.get())),
              "alpha:sha256:" + oq::Sha256::hex(sample.data(), sample.size()));
}

TEST_F(StateTest, RestoredValuesReachTheAudio) {
    // The effect's "mix" drives a gain. The input alternates at the highest
    // frequency, which the output stage's DC blocker passes: the largest step
    // between two output samples shows whether the signal gets through.
    float inL[64], inR[64], outL[64], outR[64];
    for (int i = 0; i < 64; ++i) inL[i] = inR[i] = i % 2 == 0 ? 0.25f : -0.25f;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    // Captures by reference, so each call measures the block that oq_process wrote last.
    const auto largestStep = [&] {
        float step = 0.0f;
        for (int i = 1; i < 64; ++i) step = std::max(step, std::fabs(outL[i] - outL[i - 1]));
        return step;
    };
    // Only the last of the 20 blocks is measured, after 1280 samples have gone through.
    for (int i = 0; i < 20; ++i) oq_process(e(), in, out, 64);
    EXPECT_GT(largestStep(), 0.2f); // mix 0.5 from the preset: +-0.125
    ASSERT_EQ(oq_set_state(e(), R"({"plugin":"oqp_gainfx01","params":{"mix":0}})"), 0);
    for (int i = 0; i < 20; ++i) oq_process(e(), in, out, 64);
    EXPECT_LT(largestStep(), 1e-3f);
}

} // namespace
} // namespace oqtest
