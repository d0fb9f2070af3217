// The instrument processor's blocks, each run inside the real-time guard: no
// allocation, no lock but the keyboard state's and the audition's try-lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/plugin/host_window.h"
#include "host_fixture.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"

using oqhost::InstrumentProcessor;
using namespace oqhosttest;

namespace {

constexpr int kBlock = 256;
constexpr int kFade = 480; // 10 ms at 48 kHz

// One block in the guard. The MIDI buffer is given room beforehand, as a
// DAW's wrapper gives it, so that merging the keyboard's notes allocates
// nothing.
void guardedBlock(InstrumentProcessor& p, juce::MidiBuffer& midi, Rendered& out, int channels = 2, int n = kBlock) {
    juce::AudioBuffer<float> buffer(channels, n);
    midi.ensureSize(4096);
    oqtest::RealtimeScope scope("processBlock");
    p.processBlock(buffer, midi);
    const oqtest::RealtimeViolations seen = scope.release();
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.deallocations, 0u);
    EXPECT_LE(seen.locks - seen.tryLocks, 1u) << "only the keyboard state's lock";
    EXPECT_LE(seen.tryLocks, 1u) << "only the audition's try-lock";
    out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    const int right = channels > 1 ? 1 : 0;
    out.right.insert(out.right.end(), buffer.getReadPointer(right), buffer.getReadPointer(right) + n);
}

void blocks(InstrumentProcessor& p, int count, Rendered& out, const juce::MidiMessage* first = nullptr,
            int channels = 2) {
    for (int b = 0; b < count; ++b) {
        juce::MidiBuffer midi;
        if (b == 0 && first != nullptr) midi.addEvent(*first, 0);
        guardedBlock(p, midi, out, channels);
    }
}

std::unique_ptr<InstrumentProcessor> playing(const PackageFixture& f = richInstrument()) {
    auto p = preparedProcessor(48000.0, kBlock);
    EXPECT_EQ(p->host().loadPlugin(zipOf(f), false), "");
    return p;
}

double energy(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) e += static_cast<double>(s[i]) * static_cast<double>(s[i]);
    return e;
}

bool allFinite(const Rendered& r) {
    for (const float v : r.left)
        if (!std::isfinite(v)) return false;
    for (const float v : r.right)
        if (!std::isfinite(v)) return false;
    return true;
}

const juce::MidiMessage kNote = juce::MidiMessage::noteOn(1, 60, 0.8f);

// A play head giving what it is told, nothing more.
struct FixedHead : juce::AudioPlayHead {
    std::optional<double> bpm, ppq;
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setIsPlaying(true);
        if (bpm) info.setBpm(*bpm);
        if (ppq) info.setPpqPosition(*ppq);
        return info;
    }
};

} // namespace

TEST(InstrumentProcessor, Identity) {
    InstrumentProcessor p;
    EXPECT_EQ(p.getName(), "Orquilo Instrument");
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Orquilo Instrument");
    EXPECT_EQ(p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getBypassParameter(), p.getParameters()[64]);
    EXPECT_EQ(p.getBypassParameter()->getName(100), "Bypass");
    // A window only when the bundle hands one in. Opening it needs the
    // process's sign-in manager; the editor tests build it on their own
    // services, and the bundle's window checks open the real one.
    EXPECT_FALSE(p.hasEditor());
    EXPECT_EQ(p.createEditor(), nullptr);
    EXPECT_TRUE(InstrumentProcessor(&oqhost::openHostWindow).hasEditor());
    EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);

    using Set = juce::AudioChannelSet;
    const auto layout = [](std::optional<Set> out) {
        juce::AudioProcessor::BusesLayout l;
        if (out) l.outputBuses.add(*out);
        return l;
    };
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::stereo())));
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::mono())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::create5point1())));
    EXPECT_FALSE(p.isBusesLayoutSupported(layout(std::nullopt)));
}

// Bypass fades out over 480 samples at 48 kHz and back in; the reference is
// a second processor fed the same, whose output is the same bits.
TEST(InstrumentProcessor, BypassFadesBothWays) {
    auto ref = playing();
    auto p = playing();
    Rendered a, b;
    blocks(*ref, 4, a, &kNote);
    blocks(*p, 4, b, &kNote);
    ASSERT_EQ(a.left, b.left);
    ASSERT_GT(energy(a.left, 0, a.left.size()), 1e-3);

    const auto check = [&](std::size_t start, bool fadingOut) {
        int compared = 0;
        for (std::size_t i = start; i < start + 2 * kFade; ++i) {
            const auto k = static_cast<float>(i - start + 1) / kFade;
            const float gain = fadingOut ? std::max(0.0f, 1.0f - k) : std::min(1.0f, k);
            EXPECT_NEAR(b.left[i], a.left[i] * gain, 1e-4f + 1e-3f * std::abs(a.left[i])) << i;
            EXPECT_NEAR(b.right[i], a.right[i] * gain, 1e-4f + 1e-3f * std::abs(a.right[i])) << i;
            compared += std::abs(a.left[i]) > 1e-3f;
        }
        EXPECT_GT(compared, 100);
    };

    std::size_t start = b.left.size();
    p->host().bypassParam->setValueNotifyingHost(1.0f);
    blocks(*ref, 8, a);
    blocks(*p, 8, b);
    check(start, true);
    for (std::size_t i = start + kFade; i < b.left.size(); ++i) ASSERT_EQ(b.left[i], 0.0f) << i;

    start = b.left.size();
    p->host().bypassParam->setValueNotifyingHost(0.0f);
    blocks(*ref, 8, a);
    blocks(*p, 8, b);
    check(start, false);
    for (std::size_t i = start + kFade; i < b.left.size(); ++i) ASSERT_EQ(b.left[i], a.left[i]) << i;
}

TEST(InstrumentProcessor, BypassAtPrepareIsSilentAtOnce) {
    auto p = std::make_unique<InstrumentProcessor>();
    ASSERT_EQ(p->host().loadPlugin(zipOf(richInstrument()), false), "");
    p->host().bypassParam->setValueNotifyingHost(1.0f);
    p->prepareToPlay(48000.0, kBlock);
    EXPECT_EQ(p->host().bypassGain, 0.0f);
    Rendered r;
    blocks(*p, 4, r, &kNote);
    for (const float v : r.left) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(p->host().peakLevel.load(), 0.0f);
}

TEST(InstrumentProcessor, MonoBusRendersIntoItsOneChannel) {
    auto p = std::make_unique<InstrumentProcessor>();
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(p->setBusesLayout(mono));
    p->prepareToPlay(48000.0, kBlock);
    ASSERT_EQ(p->host().loadPlugin(zipOf(richInstrument()), false), "");
    Rendered r;
    blocks(*p, 8, r, &kNote, 1);
    EXPECT_TRUE(allFinite(r));
    EXPECT_GT(energy(r.left, 0, r.left.size()), 1e-3);
    EXPECT_GT(p->host().peakLevel.load(), 0.0f);
}

// The on-screen keyboard's note reaches the engine; the DAW's all-notes-off
// clears the keyboard and releases the engine's voices.
TEST(InstrumentProcessor, KeyboardNotesAndAllNotesOff) {
    auto p = playing();
    auto held = playing();
    p->keyboardState().noteOn(1, 60, 0.8f);
    held->keyboardState().noteOn(1, 60, 0.8f);
    Rendered r, h;
    blocks(*p, 2, r);
    blocks(*held, 2, h);
    EXPECT_TRUE(p->keyboardState().isNoteOn(1, 60));
    EXPECT_GT(energy(r.left, 0, r.left.size()), 1e-3);

    const juce::MidiMessage off = juce::MidiMessage::allNotesOff(1);
    blocks(*p, 400, r, &off); // about 2 s
    blocks(*held, 400, h);
    EXPECT_FALSE(p->keyboardState().isNoteOn(1, 60));
    const std::size_t tail = r.left.size() - 48000;
    EXPECT_LT(energy(r.left, tail, r.left.size()), 1e-6 * energy(h.left, tail, h.left.size()));
}

// A play head with neither tempo nor position plays as 120 BPM at position 0;
// the package's LFO follows the song position, so other values sound different.
TEST(InstrumentProcessor, MissingTempoAndPositionMean120AndZero) {
    const auto render = [](std::optional<double> bpm, std::optional<double> ppq) {
        auto p = playing();
        FixedHead head;
        head.bpm = bpm;
        head.ppq = ppq;
        p->setPlayHead(&head);
        Rendered r;
        blocks(*p, 16, r, &kNote);
        p->setPlayHead(nullptr);
        return r.left;
    };
    const auto none = render(std::nullopt, std::nullopt);
    EXPECT_EQ(none, render(120.0, 0.0));
    EXPECT_NE(none, render(90.0, 1.3));
}

// A preset and a slot change in one block: the preset first, then the slot.
// Heard against the preset alone, and against a package whose preset already
// holds the slot's value.
TEST(InstrumentProcessor, PresetBeforeSlotInOneBlock) {
    const auto render = [](const PackageFixture& f, std::optional<double> cutoff) {
        auto p = playing(f);
        oq_engine* engine = p->host().engine.get();
        p->host().pendingPreset.store(1); // bright
        if (cutoff)
            p->host().slots.parameter(1)->setValueNotifyingHost(
                static_cast<float>(oq_param_to_normalized(engine, 0, *cutoff)));
        Rendered r;
        blocks(*p, 8, r, &kNote);
        EXPECT_EQ(p->host().pendingPreset.load(), -1);
        return r.left;
    };
    const auto both = render(richInstrument(), 440.0);
    const auto presetOnly = render(richInstrument(), std::nullopt);
    const auto at440 = render(richInstrument().set("presets/bright.json", "/values/cutoff", 440), std::nullopt);
    // Past the first blocks (where the two reach 440 along different ramps).
    const auto distance = [&](const std::vector<float>& other) {
        double d = 0;
        for (std::size_t i = 4 * kBlock; i < both.size(); ++i) {
            const double e = static_cast<double>(both[i]) - static_cast<double>(other[i]);
            d += e * e;
        }
        return d;
    };
    EXPECT_LT(distance(at440), 0.01 * distance(presetOnly));
}

// After a preset the slot parameters follow the engine; a block that runs
// while they are being set (here: from the first one's change listener, as
// an audio thread could) never sends the old values back to the engine.
TEST(InstrumentProcessor, SyncAfterPresetNeverSendsTheOldValueBack) {
    auto p = playing();
    oqhost::Host& host = p->host();
    oq_engine* engine = host.engine.get();
    Rendered r;
    host.selectPreset(1);
    blocks(*p, 1, r);
    ASSERT_EQ(oq_param_get(engine, 1), 1.0);

    std::vector<double> waveSeen, boostSeen;
    {
        const InterleavingListener interleave(*host.slots.parameter(1), [&] {
            blocks(*p, 1, r);
            waveSeen.push_back(oq_param_get(engine, 1));
            boostSeen.push_back(oq_param_get(engine, 2));
        });
        host.syncSlotsFromEngine();
    }

    ASSERT_EQ(waveSeen.size(), 1u);
    EXPECT_EQ(waveSeen[0], 1.0);
    EXPECT_EQ(boostSeen[0], 1.0);
    EXPECT_EQ(slotValue(host, 3), static_cast<float>(oq_param_to_normalized(engine, 1, 1.0)));
    // And the next blocks leave the engine at the preset's values.
    blocks(*p, 2, r);
    EXPECT_EQ(oq_param_get(engine, 1), 1.0);
    EXPECT_NEAR(oq_param_get(engine, 0), 8000.0, 0.01);
}

// A DAW change that no block has sent yet is the DAW's, not a change the
// engine made: the editor's sync leaves it for the next block to send, with
// or without blocks running in between.
TEST(InstrumentProcessor, SyncKeepsTheDawsChangeNotYetSent) {
    auto p = playing();
    oqhost::Host& host = p->host();
    oq_engine* engine = host.engine.get();
    Rendered r;
    blocks(*p, 1, r);
    const float before = slotValue(host, 1);
    for (const float wanted : {0.25f, 0.75f}) {
        SCOPED_TRACE(wanted);
        ASSERT_NE(wanted, before);
        static_cast<juce::AudioProcessorParameter*>(host.slots.parameter(1))->setValue(wanted);
        host.syncSlotsFromEngine();
        host.syncSlotsFromEngine();
        EXPECT_EQ(slotValue(host, 1), wanted);
        blocks(*p, 1, r);
        EXPECT_NEAR(oq_param_to_normalized(engine, 0, oq_param_get(engine, 0)), wanted, 1e-6);
        host.syncSlotsFromEngine();
        EXPECT_EQ(slotValue(host, 1), wanted);
    }
}

// The same with the blocks on an audio thread of their own, as in a DAW: a
// sync that reads the slot while a block is sending the DAW's new value to
// the engine (the value recorded as exchanged, the engine not told yet) must
// not take the engine's old value for a change of its own and undo the
// DAW's. Each round's wait is for the engine to have the value, with a hang
// guard.
TEST(InstrumentProcessor, SyncKeepsTheDawsChangeWhileABlockSendsIt) {
    auto p = playing();
    oqhost::Host& host = p->host();
    oq_engine* engine = host.engine.get();
    const auto engineValue = [&] { return oq_param_to_normalized(engine, 0, oq_param_get(engine, 0)); };
    std::atomic<bool> running{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        while (running.load()) p->processBlock(buffer, midi);
    });
    auto* slot = static_cast<juce::AudioProcessorParameter*>(host.slots.parameter(1));
    std::string fault;
    for (int round = 0; round < 2000 && fault.empty(); ++round) {
        const float wanted = round % 2 == 0 ? 0.25f : 0.75f;
        slot->setValue(wanted);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            host.syncSlotsFromEngine();
            if (const float now = slotValue(host, 1); now != wanted) {
                fault = "round " + std::to_string(round) + ": the DAW's " + std::to_string(wanted) + " became " +
                        std::to_string(now);
                break;
            }
            if (std::abs(engineValue() - static_cast<double>(wanted)) < 1e-6) break;
            if (std::chrono::steady_clock::now() > guard) {
                fault = "round " + std::to_string(round) + ": the engine never got " + std::to_string(wanted);
                break;
            }
        }
    }
    running = false;
    audio.join();
    EXPECT_EQ(fault, "");
}

// The audition is mixed after the fade and the peak: heard while bypassed,
// with no package loaded, and never in the meter.
TEST(InstrumentProcessor, AuditionHeardWhileBypassed) {
    TempFolder temp;
    const juce::File wav = temp / "tone.wav";
    const auto bytes = oqtest::wavFile({2, 48000, 32, true}, std::vector<double>(2 * 48000, 0.5));
    wav.replaceWithData(bytes.data(), bytes.size());

    auto p = preparedProcessor(48000.0, kBlock);
    p->host().bypassParam->setValueNotifyingHost(1.0f);
    ASSERT_TRUE(p->host().audition.play(wav));
    for (int i = 0; i < 5000 && p->host().audition.framesPending() < 4 * kBlock; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Rendered r;
    blocks(*p, 4, r);
    int heard = 0;
    for (const float v : r.left) heard += v == 0.5f;
    EXPECT_GT(heard, 2 * kBlock);
    EXPECT_EQ(p->host().peakLevel.load(), 0.0f);
}

// A load binds a slot the DAW had automated while it was unbound. A block
// that runs while the load sets the slot parameters (here: from the first
// one's change listener) may send the DAW's old value, but once the load is
// done the engine holds the value the parameter shows.
TEST(InstrumentProcessor, LoadLeavesTheEngineOnTheValuesTheSlotsShow) {
    auto p = playing();
    oqhost::Host& host = p->host();
    oq_engine* engine = host.engine.get();
    host.slots.parameter(2)->setValueNotifyingHost(0.75f); // slot 2: unbound in this package
    Rendered r;
    blocks(*p, 1, r);

    {
        const InterleavingListener interleave(*host.slots.parameter(1), [&] { blocks(*p, 1, r); });
        // The fixture's own layout: "wave" on slot 2, its default saw.
        PackageFixture f = PackageFixture::instrument();
        f.set("presets/init.json", "/values/cutoff", 1000);
        ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");
        ASSERT_TRUE(interleave.ran()) << "the block ran during the load";
    }

    blocks(*p, 2, r);
    EXPECT_EQ(slotValue(host, 2), static_cast<float>(oq_param_to_normalized(engine, 1, 0.0)));
    EXPECT_EQ(oq_param_get(engine, 1), 0.0); // saw, as slot 2 shows
    EXPECT_NEAR(oq_param_get(engine, 0), 1000.0, 0.01);
}
