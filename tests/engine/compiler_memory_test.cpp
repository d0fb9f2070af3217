// The compiler's memory budget: the per-node estimate against what nodes
// really allocate, the 512 MiB limit of one program, and fault texts that
// read the same under a locale with a decimal comma.
#include <malloc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile/compiler.h"
#include "dsp/node.h"
#include "dsp/node_memory.h"
#include "package/node_catalogue.h"
#include "support/compile_fixture.h"

namespace oqtest {
namespace {

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes that creating and preparing one node allocates, measured on the heap,
// as the compiler sets it up.
std::size_t measuredBytes(const oq::NodeDef& def, const std::vector<double>& params, double rate) {
    const std::size_t before = heapInUse();
    std::unique_ptr<oq::Node> node = oq::createNode(def.type);
    node->def = &def;
    node->initial = params;
    node->params.resize(def.params.size());
    for (std::size_t i = 0; i < def.params.size(); ++i) node->params[i].def = &def.params[i];
    node->inputs.resize(def.inputs.size());
    node->outputs.resize(def.outputs.size());
    node->prepare(rate);
    const std::size_t after = heapInUse();
    return after > before ? after - before : 0;
}

std::vector<double> defaults(const oq::NodeDef& def) {
    std::vector<double> v;
    for (const oq::ParamDef& p : def.params) v.push_back(p.defaultValue);
    return v;
}

TEST(NodeMemory, EstimateBoundsWhatEveryNodeAllocates) {
    const oq::NodeReference& catalogue = oq::nodeReference();
    const oq::NodeDef& delay = *catalogue.find("delay@1");
    if (measuredBytes(delay, defaults(delay), 48000.0) < 100000)
        GTEST_SKIP() << "the heap statistics do not see this build's allocations";
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const auto& [type, def] : catalogue.nodes) {
            std::vector<std::vector<double>> variants = {defaults(def)};
            const int maxTime = def.paramIndex("maxTime");
            const int oversample = def.paramIndex("oversample");
            for (const double ms : {10.0, 4000.0}) {
                if (maxTime < 0) break;
                variants.push_back(defaults(def));
                variants.back()[static_cast<std::size_t>(maxTime)] = ms;
            }
            for (const double factor : {1.0, 2.0}) {
                if (oversample < 0) break;
                variants.push_back(defaults(def));
                variants.back()[static_cast<std::size_t>(oversample)] = factor;
            }
            for (const auto& params : variants) {
                const double estimate = oq::nodeMemoryBytes(def, params, rate);
                const auto measured = static_cast<double>(measuredBytes(def, params, rate));
                EXPECT_GE(estimate, measured) << type << " at " << rate;
                EXPECT_LE(estimate, measured * 1.25 + 16384.0) << type << " at " << rate;
            }
        }
    }
}

TEST(NodeMemory, RatesThatCannotBeBoundedAreInfinite) {
    const oq::NodeDef& reverb = *oq::nodeReference().find("reverb@1");
    EXPECT_TRUE(std::isinf(oq::nodeMemoryBytes(reverb, defaults(reverb), 0.0)));
    EXPECT_TRUE(std::isinf(oq::nodeMemoryBytes(reverb, defaults(reverb), std::nan(""))));
    EXPECT_TRUE(std::isinf(oq::nodeMemoryBytes(reverb, defaults(reverb), 1e300)));
}

// An instrument with 16 voices (18 copies of the voice section in a program)
// and four 4-second delays in each voice.
PackageFixture longDelaysInManyVoices() {
    PackageFixture f = PackageFixture::instrument();
    f.set("dsp/graph.json", "/voice/config/voices", 16);
    for (int i = 0; i < 4; ++i)
        f.set("dsp/graph.json", "/voice/nodes/-",
              Json{{"id", "d" + std::to_string(i)}, {"type", "delay@1"}, {"params", {{"maxTime", 4000}}}});
    return f;
}

TEST(CompilerMemory, AProgramOver512MiBFailsBeforeAllocating) {
    // At 192 kHz each line rounds up to 2^20 samples: 8 MiB a delay, 144 MiB
    // for its 18 copies; the fourth delay crosses the limit.
    const std::string error = compileError(longDelaysInManyVoices(), 192000.0);
    EXPECT_EQ(error.rfind("graph.voice.d3: the program would need 57", 0), 0u) << error;
    EXPECT_NE(error.find(" MiB of memory at 192000 Hz, more than the 512 MiB allowed"), std::string::npos) << error;
}

TEST(CompilerMemory, TheSameGraphFitsAtLowerRates) {
    const oq::Plan plan = compiled(longDelaysInManyVoices(), 96000.0);
    // 4 MiB a delay at 96 kHz, 18 copies of 4 delays: 288 MiB, plus the
    // other nodes' small change.
    EXPECT_GE(plan.memoryBytes, 288ull << 20);
    EXPECT_LE(plan.memoryBytes, 292ull << 20);
    EXPECT_LE(plan.memoryBytes, oq::kMaxProgramBytes);
}

TEST(CompilerMemory, AnEffectCountsItsNodesOnce) {
    PackageFixture f = PackageFixture::effect();
    for (int i = 0; i < 40; ++i)
        f.set("dsp/graph.json", "/main/nodes/-",
              Json{{"id", "d" + std::to_string(i)}, {"type", "delay@1"}, {"params", {{"maxTime", 4000}}}});
    EXPECT_EQ(compileError(f, 192000.0), "(compiled)"); // 40 x 8 MiB
    EXPECT_EQ(compileError(f, 44100.5).find("(compiled)"), 0u);
}

TEST(CompilerMemory, AnUnboundedRateIsRefused) {
    EXPECT_EQ(compileError(PackageFixture::effect(), std::nan("")),
              "graph.main.amp: the program's memory cannot be bounded at nan Hz");
}

// A C++ locale whose numbers use a decimal comma and digit grouping.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Builds a German C locale into a scratch folder when the system can, so
// that printf-style formatting would show a comma too.
bool useGermanCLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
    const std::string dir = ::testing::TempDir() + "oq_locales";
    const std::string command =
        "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(CompilerLocale, TextsDoNotFollowTheProcessLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const bool german = useGermanCLocale();
    if (german) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5"); // the locale really is in force
    }

    PackageFixture range = PackageFixture::instrument();
    range.set("dsp/graph.json", "/voice/nodes/0/params/level", -70);
    const std::string rangeError = compileError(range);
    const std::string memoryError = compileError(longDelaysInManyVoices(), 192000.5);
    const std::string rateError = compileError(PackageFixture::effect(), std::nan(""));

    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
    EXPECT_EQ(rangeError, "graph.voice.osc.params.level: is outside -60.000000..6.000000");
    EXPECT_NE(memoryError.find("at 192000.5 Hz"), std::string::npos) << memoryError;
    EXPECT_EQ(rateError, "graph.main.amp: the program's memory cannot be bounded at nan Hz");
    if (!german) GTEST_SKIP() << "no C locale with a decimal comma could be built; checked the C++ locale only";
}

} // namespace
} // namespace oqtest
