// The effect processor driven directly, every block inside the real-time
// guard (no allocation, no lock but the audition's try-lock): pass-through
// before a package, the package in place against the engine library's own
// render, the bypass crossfade, the meter, the audition, the buses, and a
// block longer than the scratch buffer in the middle of a fade.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <tuple>

#include "host/plugin/fx_processor.h"
#include "host/plugin/host_window.h"
#include "host_fixture.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"
#include "support/effect_fixture.h"
#include "support/track_layouts.h"

using oqhost::FxProcessor;
using oqtest::colourEffect;
using namespace oqhosttest;
using Set = juce::AudioChannelSet;

namespace {

// Two channels of audio, or what a processor made of them.
struct Signal {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// Noise in -0.5..0.5, different on each side; with no exact zeros, so that
// "equals the input" cannot hold by accident where the effect is silent.
Signal noise(std::size_t frames, unsigned seed = 7) {
    std::minstd_rand random(seed);
    const auto next = [&] { return static_cast<float>(random() % 100000 + 1) / 100001.0f - 0.5f; };
    Signal s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.left.push_back(next());
        s.right.push_back(next());
    }
    return s;
}

Signal silence(std::size_t frames) {
    return Signal{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

juce::AudioProcessor::BusesLayout layout(std::optional<Set> in, std::optional<Set> out) {
    juce::AudioProcessor::BusesLayout l;
    if (in) l.inputBuses.add(*in);
    if (out) l.outputBuses.add(*out);
    return l;
}

std::unique_ptr<FxProcessor> preparedFx(double rate, int block, const Set& in = Set::stereo()) {
    auto p = std::make_unique<FxProcessor>();
    EXPECT_TRUE(p->setBusesLayout(layout(in, Set::stereo())));
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

std::unique_ptr<FxProcessor> loadedFx(double rate, int block) {
    auto p = preparedFx(rate, block);
    EXPECT_EQ(p->host().loadPlugin(zipOf(colourEffect()), false), "");
    return p;
}

// One block in the guard, in place in `buffer`.
void guardedBlock(FxProcessor& p, juce::AudioBuffer<float>& buffer) {
    juce::MidiBuffer midi;
    oqtest::RealtimeScope scope("FxProcessor::processBlock");
    p.processBlock(buffer, midi);
    const oqtest::RealtimeViolations seen = scope.release();
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.deallocations, 0u);
    EXPECT_EQ(seen.locks, seen.tryLocks) << "no lock but a try-lock";
    EXPECT_LE(seen.tryLocks, 1u) << "only the audition's try-lock";
}

// Called before each block with the block's first frame and its length.
using BeforeBlock = std::function<void(std::size_t start, int length)>;
// Called after each block with its output.
using AfterBlock = std::function<void(const juce::AudioBuffer<float>& out, int length)>;

// Runs `in` through `p` in blocks of the given lengths (the last one
// repeating), each inside the guard; the second channel of the buffer holds
// junk when `monoIn`, as a wrapper may leave it.
Signal run(FxProcessor& p, const Signal& in, std::vector<int> lengths, const BeforeBlock& before = {},
           const AfterBlock& after = {}, bool monoIn = false) {
    Signal out;
    const int largest = *std::max_element(lengths.begin(), lengths.end());
    juce::AudioBuffer<float> buffer(2, largest);
    std::size_t done = 0;
    for (std::size_t b = 0; done < in.size(); ++b) {
        const int n =
            static_cast<int>(std::min<std::size_t>(lengths[std::min(b, lengths.size() - 1)], in.size() - done));
        buffer.setSize(2, n, false, false, true);
        std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(done), n, buffer.getWritePointer(0));
        if (monoIn)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(1), 0.25f, n);
        else
            std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(done), n, buffer.getWritePointer(1));
        if (before) before(done, n);
        guardedBlock(p, buffer);
        if (after) after(buffer, n);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// liboq_engine.so itself, opened privately: a renderer with separate input
// and output buffers, for comparison with the processor's in-place render.
class LibraryEngine {
  public:
    LibraryEngine() : library_(::dlopen(OQ_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
        if (library_ == nullptr) return;
        create_ = symbol<decltype(&oq_create)>("oq_create");
        destroy_ = symbol<decltype(&oq_destroy)>("oq_destroy");
        load_ = symbol<decltype(&oq_load)>("oq_load");
        process_ = symbol<decltype(&oq_process)>("oq_process");
    }
    ~LibraryEngine() {
        if (library_ != nullptr) ::dlclose(library_);
    }
    // The library's own functions, not the copies linked into this program.
    bool ready() const { return create_ != nullptr && destroy_ && load_ && process_ && create_ != &oq_create; }

    Signal render(const PackageFixture& package, double rate, int block, const Signal& in) {
        Signal out{std::vector<float>(in.size()), std::vector<float>(in.size())};
        oq_engine* engine = create_(block, rate);
        const oq::EntryMap entries = package.entries();
        std::vector<oq_entry> list;
        for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});
        EXPECT_EQ(load_(engine, list.data(), static_cast<int>(list.size())), 0);
        for (std::size_t done = 0; done < in.size(); done += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - done));
            const float* inputs[2] = {in.left.data() + done, in.right.data() + done};
            float* outputs[2] = {out.left.data() + done, out.right.data() + done};
            process_(engine, inputs, outputs, n);
        }
        destroy_(engine);
        return out;
    }

  private:
    template <typename F> F symbol(const char* name) { return reinterpret_cast<F>(::dlsym(library_, name)); }
    void* library_;
    decltype(&oq_create) create_ = nullptr;
    decltype(&oq_destroy) destroy_ = nullptr;
    decltype(&oq_load) load_ = nullptr;
    decltype(&oq_process) process_ = nullptr;
};

// Frames of the bypass fade: 0.01 s of samples.
int fadeFrames(double rate) {
    return static_cast<int>(std::lround(0.01 * rate));
}

} // namespace

TEST(FxProcessor, Identity) {
    FxProcessor p;
    EXPECT_EQ(p.getName(), "Orquilo FX");
    EXPECT_EQ(p.getTailLengthSeconds(), 4.0);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_FALSE(p.host().isInstrument);
    EXPECT_FALSE(p.hasEditor());
    EXPECT_EQ(p.createEditor(), nullptr);
    EXPECT_TRUE(FxProcessor(&oqhost::openHostWindow).hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Orquilo FX");
    ASSERT_EQ(p.getParameters().size(), 65);
    EXPECT_EQ(p.getBypassParameter(), p.getParameters()[64]);
    EXPECT_EQ(p.getBypassParameter()->getName(100), "Bypass");
    EXPECT_EQ(p.getBypassParameter()->getDefaultValue(), 0.0f);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
}

TEST(FxProcessor, BusLayouts) {
    for (const oqtest::LayoutCase& c : oqtest::trackLayoutCases()) {
        SCOPED_TRACE(c.describe());
        FxProcessor p;
        EXPECT_EQ(p.isBusesLayoutSupported(layout(c.in, c.out)), c.accepted);
    }
    // What only a processor is asked: a disabled or missing bus.
    struct Case {
        std::optional<Set> in, out;
    };
    for (const Case& c : {Case{Set::disabled(), Set::stereo()}, Case{std::nullopt, Set::stereo()},
                          Case{Set::stereo(), Set::disabled()}}) {
        SCOPED_TRACE((c.in ? c.in->getDescription() : juce::String("none")) + " -> " + c.out->getDescription());
        FxProcessor p;
        EXPECT_FALSE(p.isBusesLayoutSupported(layout(c.in, c.out)));
    }
}

// Loading an instrument into the effect leaves the effect's package running:
// the same bits as a processor that only ever had the effect.
TEST(FxProcessor, InstrumentPackageIsRefusedAndTheEffectKeepsRunning) {
    auto p = loadedFx(48000.0, 256);
    auto reference = loadedFx(48000.0, 256);
    const Signal in = noise(4096);
    const Signal first = run(*p, in, {256});
    (void)run(*reference, in, {256});

    EXPECT_EQ(p->host().loadPlugin(zipOf(richInstrument()), false),
              "This is an instrument. Load it in Orquilo Instrument.");
    EXPECT_EQ(p->host().view().id, "oqp_gainfx01");
    EXPECT_EQ(p->host().lastError, "This is an instrument. Load it in Orquilo Instrument.");

    const Signal more = noise(4096, 11);
    const Signal after = run(*p, more, {256});
    EXPECT_TRUE(sameBits(after.left, run(*reference, more, {256}).left));
    EXPECT_FALSE(sameBits(after.left, more.left));
}

// The rows every block length and rate must pass.
class FxBlocks : public ::testing::TestWithParam<std::tuple<int, double>> {
  protected:
    int block() const { return std::get<0>(GetParam()); }
    double rate() const { return std::get<1>(GetParam()); }
    // At least a few blocks, and longer than a fade.
    std::size_t frames() const {
        return static_cast<std::size_t>(std::max(4 * block(), fadeFrames(rate()) * 3 + block()));
    }
};

TEST_P(FxBlocks, NoPackageStereoPassesThroughBitForBit) {
    auto p = preparedFx(rate(), block());
    const Signal in = noise(frames());
    const Signal out = run(*p, in, {block()});
    EXPECT_TRUE(sameBits(out.left, in.left));
    EXPECT_TRUE(sameBits(out.right, in.right));
    EXPECT_EQ(p->host().peakLevel.load(), 0.0f);
}

// The input channel reaches both outputs, whatever the second channel held;
// the meter stays at 0.
TEST_P(FxBlocks, NoPackageMonoInputReachesBothOutputs) {
    auto p = preparedFx(rate(), block(), Set::mono());
    ASSERT_EQ(p->getTotalNumInputChannels(), 1);
    const Signal in = noise(frames());
    const Signal out = run(*p, in, {block()}, {}, {}, true);
    EXPECT_TRUE(sameBits(out.left, in.left));
    EXPECT_TRUE(sameBits(out.right, in.left));
    EXPECT_EQ(p->host().peakLevel.load(), 0.0f);
}

TEST_P(FxBlocks, PackageInPlaceEqualsTheEngineLibraryWithSeparateBuffers) {
    LibraryEngine library;
    ASSERT_TRUE(library.ready()) << ::dlerror();
    auto p = loadedFx(rate(), block());
    const Signal in = noise(frames());
    const Signal out = run(*p, in, {block()});
    const Signal expected = library.render(colourEffect(), rate(), block(), in);
    EXPECT_TRUE(sameBits(out.left, expected.left));
    EXPECT_TRUE(sameBits(out.right, expected.right));
    EXPECT_FALSE(sameBits(out.left, in.left));
}

// Bypass on: the gain falls by 1/(0.01 × rate) per sample from the processed
// signal to the input, monotonically, and is dry after 10 ms (one sample of
// rounding allowed); bypass off rises the same way. The reference is a
// processor that stays on, which gives the processed signal; once the fade
// back is over the two are the same bits, so the engine kept running while
// bypassed.
TEST_P(FxBlocks, BypassCrossfadesToTheInputAndBack) {
    auto p = loadedFx(rate(), block());
    auto reference = loadedFx(rate(), block());
    const int fade = fadeFrames(rate());
    const double step = 1.0 / (0.01 * rate());
    const auto blocksFor = [&](int frames) { return static_cast<std::size_t>((frames + block() - 1) / block()); };
    const std::size_t on = static_cast<std::size_t>(block()) * blocksFor(256);
    const std::size_t off = on + static_cast<std::size_t>(block()) * blocksFor(fade + 64);
    const std::size_t end = off + static_cast<std::size_t>(block()) * blocksFor(fade + 64);
    const Signal in = noise(end);

    const Signal out = run(*p, in, {block()}, [&](std::size_t start, int) {
        if (start == on) p->host().bypassParam->setValueNotifyingHost(1.0f);
        if (start == off) p->host().bypassParam->setValueNotifyingHost(0.0f);
    });
    const Signal processed = run(*reference, in, {block()});
    const auto slice = [](const std::vector<float>& v, std::size_t from, std::size_t to) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                  v.begin() + static_cast<std::ptrdiff_t>(to));
    };
    ASSERT_TRUE(sameBits(slice(out.left, 0, on), slice(processed.left, 0, on)));

    // The gain each sample shows, where the processed and dry signals are far
    // enough apart to tell it, against the expected ramp.
    const auto checkRamp = [&](std::size_t from, std::size_t to, bool falling) {
        double previous = falling ? 1.0 : 0.0;
        int measured = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double wet = processed.left[i], dry = in.left[i], got = out.left[i];
            if (std::abs(wet - dry) < 0.05) continue;
            const double gain = (got - dry) / (wet - dry);
            const double k = static_cast<double>(i - from + 1) * step;
            EXPECT_NEAR(gain, falling ? std::max(0.0, 1.0 - k) : std::min(1.0, k), 2e-4) << i - from;
            if (falling)
                EXPECT_LE(gain, previous + 1e-5) << i - from;
            else
                EXPECT_GE(gain, previous - 1e-5) << i - from;
            previous = gain;
            ++measured;
        }
        EXPECT_GT(measured, fade / 4);
    };
    checkRamp(on, off, true);
    checkRamp(off, end, false);

    // Dry from sample `fade` after the switch (or one earlier, by rounding)
    // to the switch back.
    std::size_t lastWet = on;
    for (std::size_t i = on; i < off; ++i)
        if (out.left[i] != in.left[i]) lastWet = i;
    EXPECT_GE(static_cast<int>(lastWet - on), fade - 2);
    EXPECT_LE(static_cast<int>(lastWet - on), fade - 1);
    const std::size_t dryFrom = on + static_cast<std::size_t>(fade);
    EXPECT_TRUE(sameBits(slice(out.left, dryFrom, off), slice(in.left, dryFrom, off)));
    EXPECT_TRUE(sameBits(slice(out.right, dryFrom, off), slice(in.right, dryFrom, off)));

    const std::size_t back = off + static_cast<std::size_t>(fade);
    EXPECT_TRUE(sameBits(slice(out.left, back, end), slice(processed.left, back, end)));
    EXPECT_TRUE(sameBits(slice(out.right, back, end), slice(processed.right, back, end)));
}

TEST_P(FxBlocks, BypassOnAtPrepareIsDryFromTheFirstBlock) {
    auto p = std::make_unique<FxProcessor>();
    ASSERT_EQ(p->host().loadPlugin(zipOf(colourEffect()), false), "");
    p->host().bypassParam->setValueNotifyingHost(1.0f);
    p->setRateAndBufferSizeDetails(rate(), block());
    p->prepareToPlay(rate(), block());
    const Signal in = noise(frames());
    const Signal out = run(*p, in, {block()});
    EXPECT_TRUE(sameBits(out.left, in.left));
    EXPECT_TRUE(sameBits(out.right, in.right));
}

// Each block's peak is in the level when the window takes it, and only that
// block's: the input's loudness changes from block to block.
TEST_P(FxBlocks, LevelReportsEachBlocksPeak) {
    auto p = loadedFx(rate(), block());
    Signal in = noise(frames());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float loudness = (i / static_cast<std::size_t>(block())) % 3 == 1 ? 1.0f : 0.1f;
        in.left[i] *= loudness;
        in.right[i] *= loudness * 0.5f;
    }
    int blocks = 0;
    (void)run(*p, in, {block()}, {}, [&](const juce::AudioBuffer<float>& out, int n) {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(out.getSample(c, i)));
        EXPECT_EQ(p->host().peakLevel.take(), peak) << "block " << blocks;
        ++blocks;
    });
    EXPECT_GE(blocks, 4);
}

INSTANTIATE_TEST_SUITE_P(BlocksAndRates, FxBlocks,
                         ::testing::Combine(::testing::Values(1, 31, 64, 512, 8192, 8193),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)),
                         [](const auto& row) {
                             return std::to_string(std::get<0>(row.param)) + "_at_" +
                                    std::to_string(static_cast<int>(std::get<1>(row.param)));
                         });

namespace {

// Block lengths of at most `longest` that end at each of `cuts` (ascending),
// up to `total` frames.
std::vector<int> fittingLengths(std::size_t total, const std::vector<std::size_t>& cuts, int longest) {
    std::vector<int> lengths;
    std::size_t done = 0;
    std::size_t next = 0;
    while (done < total) {
        while (next < cuts.size() && cuts[next] <= done) ++next;
        const std::size_t limit = next < cuts.size() ? cuts[next] : total;
        const auto n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(longest), limit - done));
        lengths.push_back(n);
        done += static_cast<std::size_t>(n);
    }
    return lengths;
}

} // namespace

// A block longer than the scratch buffer (the prepared 512, so 8192) arrives
// in the middle of a fade out, and another in the middle of the fade back in,
// each with a slot change queued at its start: the output is the same bits as
// the same audio and changes in blocks that fit.
TEST(FxProcessor, OversizeBlockInAFadeMatchesFittingBlocks) {
    const Signal in = noise(60000);
    // Bypass on at 700 and off at 30800; the slot moves at 800 and 30900.
    const auto script = [](FxProcessor& p) {
        return [&p](std::size_t start, int) {
            if (start == 700) p.host().bypassParam->setValueNotifyingHost(1.0f);
            if (start == 800) p.host().slots.parameter(1)->setValueNotifyingHost(0.3f);
            if (start == 30800) p.host().bypassParam->setValueNotifyingHost(0.0f);
            if (start == 30900) p.host().slots.parameter(1)->setValueNotifyingHost(0.8f);
        };
    };
    auto big = loadedFx(48000.0, 512);
    auto fitting = loadedFx(48000.0, 512);
    const Signal a = run(*big, in, {700, 100, 30000, 100, 20000, 512}, script(*big));
    const Signal b = run(*fitting, in, fittingLengths(in.size(), {700, 800, 30800, 30900}, 512), script(*fitting));

    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(sameBits(a.left, b.left));
    EXPECT_TRUE(sameBits(a.right, b.right));
    // Fully bypassed inside the first long block: the input; fully on again
    // inside the second: the effect.
    EXPECT_TRUE(
        sameBits({a.left.begin() + 2000, a.left.begin() + 30800}, {in.left.begin() + 2000, in.left.begin() + 30800}));
    EXPECT_FALSE(
        sameBits({a.left.begin() + 32000, a.left.begin() + 50000}, {in.left.begin() + 32000, in.left.begin() + 50000}));
}

// The audition: not heard before a package is loaded, then added at unity
// gain (after the meter, which stays at 0 on silent input), and left out of a
// block while another thread holds its lock.
TEST(FxProcessor, AuditionIsMixedOnceLoadedAndSkippedWhileItsLockIsBusy) {
    TempFolder temp;
    const juce::File wav = temp / "tone.wav";
    const auto bytes = oqtest::wavFile({2, 48000, 32, true}, std::vector<double>(2 * 48000, 0.5));
    ASSERT_TRUE(wav.replaceWithData(bytes.data(), bytes.size()));

    constexpr int kBlock = 256;
    auto p = preparedFx(48000.0, kBlock);
    ASSERT_TRUE(p->host().audition.play(wav));
    for (int i = 0; i < 5000 && p->host().audition.framesPending() < 16 * kBlock; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(p->host().audition.framesPending(), 16 * kBlock);
    const auto heard = [](const Signal& s) {
        int n = 0;
        for (std::size_t i = 0; i < s.size(); ++i) n += (s.left[i] == 0.5f) + (s.right[i] == 0.5f);
        return n;
    };

    EXPECT_EQ(heard(run(*p, silence(4 * kBlock), {kBlock})), 0);

    ASSERT_EQ(p->host().loadPlugin(zipOf(colourEffect()), false), "");
    EXPECT_EQ(heard(run(*p, silence(4 * kBlock), {kBlock})), 2 * 4 * kBlock);
    EXPECT_EQ(p->host().peakLevel.load(), 0.0f);

    std::promise<void> held, release;
    std::thread holder([&] {
        const juce::ScopedLock guard(p->host().audition.mixLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(heard(run(*p, silence(2 * kBlock), {kBlock})), 0);
    release.set_value();
    holder.join();
    EXPECT_EQ(heard(run(*p, silence(2 * kBlock), {kBlock})), 2 * 2 * kBlock);
}
