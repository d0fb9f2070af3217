// The capture natives on the real processor, driven offline the way a DAW
// drives it (the ramp rig's play head and blocks): what capture_start opens
// and hands the audio thread, what stop and cancel do, and how finished
// captures reach the page, one per tick of the window's timer.
#include "bridge_rig.h"
#include "capture_rig.h"
#include "job_pool.h"

#include "files/capture_file_name.h"
#include "files/paths.h"

#include <climits>
#include <regex>

namespace {

using oqtest::BridgeRig;
using oqtest::CaptureRig;
using oqtest::Event;
using oqtest::RecordingPage;
using oqtest::Transport;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// A bridge on the ramp rig's processor, with a page attached. The bridge
// rig comes first: it makes the home folder the captures go to, and gives
// the bridge its message thread and sign-in manager.
class CaptureNatives {
  public:
    explicit CaptureNatives(Transport t = {}, int inputs = 2)
        : capture(std::move(t), inputs, 2), bridge(capture.processor(), services.bridgeServices),
          page(bridge.addTo({})) {
        bridge.attach(page, {});
    }
    ~CaptureNatives() {
        // Inspection jobs post to the rig's message thread: let them end first.
        EXPECT_TRUE(services.messages.runUntil([] {
            const auto& pool = oq::JobPool::shared();
            return pool.running() + pool.waiting() == 0;
        }));
        services.messages.drain();
        bridge.detach();
    }

    oq::OrquiloProcessor& processor() { return capture.processor(); }

    juce::var call(const juce::String& name, juce::Array<juce::var> args = {}) {
        page.call(name, std::move(args));
        auto answers = page.takeAnswers();
        EXPECT_EQ(answers.size(), 1u) << name << " answers at once";
        return answers.empty() ? juce::var() : answers.back();
    }

    // One tick's worth of delivery, and the "capture" events it led to
    // (a kept capture's comes from a job, carried to the message thread).
    std::vector<juce::var> deliver() {
        const bool kept = !processor().finishedCaptures().empty() && !processor().finishedCaptures().front().discarded;
        bridge.deliverFinishedCapture();
        if (kept) {
            EXPECT_TRUE(services.messages.runUntil([this] { return !page.events.empty(); }));
        }
        std::vector<juce::var> payloads;
        for (const auto& [name, payload] : page.takeEvents())
            if (name == "capture") payloads.push_back(payload);
        return payloads;
    }

    juce::File captures() { return oq::paths::session(processor().sessionId()).getChildFile("captures"); }

    void play(long long samples) {
        capture.run(samples, [] { return kBlock; });
    }

    BridgeRig services;
    CaptureRig capture;
    oq::Bridge bridge;
    RecordingPage page;
};

juce::var args(std::initializer_list<std::pair<const char*, juce::var>> pairs) {
    return oq::obj(pairs);
}

TEST(CaptureNatives, AFileNamedByTheNameAndTheTimeInTheSessionsCaptures) {
    const juce::Time when(2024, 4, 1, 9, 30, 5, 0, true); // 1 May 2024, local time
    const juce::TemporaryFile temp;
    const auto folder = temp.getFile();
    folder.createDirectory();
    struct Case {
        const char* name;
        juce::String given;
        std::string file;
    };
    const std::string long300(300, 'a');
    const Case cases[] = {
        {"plain", "Bass take", "Bass take 20240501-093005.wav"},
        {"empty", "", "capture 20240501-093005.wav"},
        {"separators and colons removed", "a/b\\c:d", "abcd 20240501-093005.wav"},
        {"only dots", "..", "capture 20240501-093005.wav"},
        {"a climb out of the folder", "../../x", "....x 20240501-093005.wav"},
        {"no leading tilde", "~root", "root 20240501-093005.wav"},
        {"control characters", "a\nb\tc", "abc 20240501-093005.wav"},
        {"non-ASCII kept", juce::String::fromUTF8("caf\xc3\xa9"), "caf\xc3\xa9 20240501-093005.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = oq::captureFile(folder, c.given, when);
        EXPECT_EQ(file.getParentDirectory(), folder);
        EXPECT_EQ(file.getFileName().toStdString(), c.file);
    }

    // Long names: JUCE's rule keeps 128 characters, ours as many whole
    // characters as leave room for the stamp, a " (n)" and ".trim".
    const auto longName = oq::captureFile(folder, juce::String::fromUTF8(std::string(200 * 2, 'x').c_str()), when);
    EXPECT_EQ(longName.getFileName().length(), 128 + 20);
    juce::String wide;
    for (int i = 0; i < 200; ++i) wide += juce::String::fromUTF8("\xc3\xa9");
    const auto wideName = oq::captureFile(folder, wide, when).getFileName().toStdString();
    EXPECT_EQ(wideName.size(), oq::kCaptureStemBytes + 20);
    EXPECT_EQ(wideName.substr(wideName.size() - 20), " 20240501-093005.wav");

    // A name already taken (two captures in one second) is never reused:
    // the writer would replace the earlier capture's file.
    ASSERT_TRUE(folder.getChildFile("Bass take 20240501-093005.wav").replaceWithText("kept"));
    EXPECT_EQ(oq::captureFile(folder, "Bass take", when).getFileName(), "Bass take 20240501-093005 (2).wav");
    ASSERT_TRUE(folder.getChildFile("Bass take 20240501-093005 (2).wav").replaceWithText("kept"));
    EXPECT_EQ(oq::captureFile(folder, "Bass take", when).getFileName(), "Bass take 20240501-093005 (3).wav");
}

TEST(CaptureNatives, StartOpensTheFileAndHandsTheAudioThreadOneCommand) {
    CaptureNatives rig;
    auto& p = rig.processor();
    EXPECT_EQ(oqtest::jsonOf(rig.call("capture_start", {args({{"bars", 4}, {"name", "Bass take"}})})),
              oqtest::jsonOf(oq::okVar()));
    EXPECT_EQ(p.pendingCommand(), oq::OrquiloProcessor::armBars);
    EXPECT_EQ(p.lastRequest().bars, 4);
    EXPECT_EQ(p.lastRequest().name, "Bass take");
    EXPECT_EQ(p.captureSampleRate(), kRate);

    const auto file = p.captureWriter().file();
    EXPECT_EQ(file.getParentDirectory(), rig.captures());
    EXPECT_TRUE(std::regex_match(file.getFileName().toStdString(), std::regex(R"(Bass take \d{8}-\d{6}\.wav)")))
        << file.getFileName();
    EXPECT_TRUE(file.existsAsFile());

    // Armed (the command not taken yet, then the clock waiting for the bar
    // line with the transport stopped): a second start is refused and the
    // first capture keeps its file.
    const auto refused = oqtest::jsonOf(oq::errorVar("A capture is already running"));
    EXPECT_EQ(oqtest::jsonOf(rig.call("capture_start", {args({{"seconds", 2}})})), refused);
    rig.capture.block(kBlock);
    EXPECT_EQ(p.captureStatus().state, "armed");
    EXPECT_EQ(oqtest::jsonOf(rig.call("capture_start", {args({{"bars", 1}})})), refused);
    EXPECT_EQ(p.captureWriter().file(), file);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(p.pendingCommand(), oq::OrquiloProcessor::none);

    rig.call("capture_stop");
    EXPECT_EQ(p.pendingCommand(), oq::OrquiloProcessor::stop) << "taken by the clock: stopped at the next block";
}

TEST(CaptureNatives, CommandWordsAndRequestedValues) {
    using P = oq::OrquiloProcessor;
    struct Case {
        const char* name;
        juce::Array<juce::var> args;
        int command;
        int bars;       // the request's bars (0: a seconds capture)
        double seconds; // the request's seconds (ten when none was given)
        juce::String name_;
    };
    const Case cases[] = {
        {"four bars", {args({{"bars", 4}, {"name", "x"}})}, P::armBars, 4, 10.0, "x"},
        {"whole bars only", {args({{"bars", 2.7}})}, P::armBars, 2, 10.0, "capture"},
        {"a huge bar count stays an int", {args({{"bars", 1e20}})}, P::armBars, INT_MAX, 10.0, "capture"},
        {"seconds", {args({{"seconds", 2.5}})}, P::armSeconds, 0, 2.5, "capture"},
        {"no seconds: ten", {args({{"seconds", 0}})}, P::armSeconds, 0, 10.0, "capture"},
        {"negative seconds: ten", {args({{"seconds", -3}})}, P::armSeconds, 0, 10.0, "capture"},
        {"bars 0 with seconds", {args({{"bars", 0}, {"seconds", 90}})}, P::armSeconds, 0, 90.0, "capture"},
        {"no argument", {}, P::armSeconds, 0, 10.0, "capture"},
        {"not an object", {juce::var("4 bars")}, P::armSeconds, 0, 10.0, "capture"},
        {"an empty name stays empty", {args({{"name", ""}})}, P::armSeconds, 0, 10.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureNatives rig;
        auto& p = rig.processor();
        EXPECT_TRUE(static_cast<bool>(rig.call("capture_start", c.args)["ok"]));
        EXPECT_EQ(p.pendingCommand(), c.command);
        EXPECT_EQ(p.lastRequest().bars, c.bars);
        EXPECT_EQ(p.lastRequest().seconds, c.seconds);
        EXPECT_EQ(p.lastRequest().name, c.name_);
        EXPECT_TRUE(p.captureWriter().file().getFileName().startsWith(c.name_.isEmpty() ? "capture " : c.name_ + " "));
    }

    // A seconds capture of 90 is kept to 60 by the clock.
    CaptureNatives rig;
    rig.call("capture_start", {args({{"seconds", 90}})});
    rig.play(kBlock);
    EXPECT_EQ(rig.processor().captureStatus().state, "recording");
    rig.play(static_cast<long long>(60 * kRate));
    EXPECT_NE(rig.processor().captureStatus().state, "recording") << "ended after 60 s";
    const auto record = rig.capture.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_DOUBLE_EQ(record->seconds, 60.0);
}

TEST(CaptureNatives, StopAndCancel) {
    using P = oq::OrquiloProcessor;
    struct Case {
        const char* name;
        const char* native;
        bool blockFirst; // the audio thread took the arm before the call
        int command;     // the command word after the call
        bool withdrawn;  // a discarded record queued at once, the file gone
    };
    const Case cases[] = {
        {"stop before the first block", "capture_stop", false, P::none, true},
        {"cancel before the first block", "capture_cancel", false, P::none, true},
        {"stop once armed", "capture_stop", true, P::stop, false},
        {"cancel once armed", "capture_cancel", true, P::cancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transport stopped;
        stopped.playing = false;
        CaptureNatives rig(stopped);
        auto& p = rig.processor();
        rig.call("capture_start", {args({{"bars", 2}, {"name", "take"}})});
        const auto file = p.captureWriter().file();
        if (c.blockFirst) rig.capture.block(kBlock);
        EXPECT_EQ(oqtest::jsonOf(rig.call(c.native)), oqtest::jsonOf(oq::okVar()));
        EXPECT_EQ(p.pendingCommand(), c.command);
        EXPECT_EQ(p.finishedCaptures().size(), c.withdrawn ? 1u : 0u);
        EXPECT_EQ(file.existsAsFile(), !c.withdrawn);
        if (!c.blockFirst) {
            const auto events = rig.deliver();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(oqtest::jsonOf(events[0]), R"({"state": "idle", "discarded": true})");
            continue;
        }
        // The clock ends the armed capture at the next block, keeping nothing.
        rig.capture.block(kBlock);
        ASSERT_TRUE(rig.capture.finalise().has_value());
        EXPECT_FALSE(file.existsAsFile());
        const auto events = rig.deliver();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(oqtest::jsonOf(events[0]), R"({"state": "idle", "discarded": true})");
    }

    // With nothing running, both still answer ok and leave the word for the
    // clock to ignore.
    CaptureNatives rig;
    EXPECT_TRUE(static_cast<bool>(rig.call("capture_stop")["ok"]));
    EXPECT_EQ(rig.processor().pendingCommand(), P::stop);
    rig.capture.block(kBlock);
    EXPECT_EQ(rig.processor().captureStatus().state, "idle");
    EXPECT_TRUE(rig.processor().finishedCaptures().empty());
}

TEST(CaptureNatives, ATwoBarCaptureBecomesTheItem) {
    CaptureNatives rig; // 120 BPM, 4/4, 48 kHz, playing
    rig.call("capture_start", {args({{"bars", 2}, {"name", "Groove"}})});
    const auto file = rig.processor().captureWriter().file();
    rig.play(static_cast<long long>(6 * kRate));
    rig.capture.waitForWriter();
    ASSERT_TRUE(rig.capture.finalise().has_value());

    const auto events = rig.deliver();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"].toString(), "done");
    const auto item = events[0]["item"];
    EXPECT_EQ(oqtest::keysOf(item),
              juce::StringArray({"id", "path", "name", "fileName", "kind", "source", "bars", "seconds", "tempo", "sig",
                                 "sampleRate", "channels", "duration", "peaks", "size", "mime", "overflowed"}));
    EXPECT_TRUE(std::regex_match(item["id"].toString().toStdString(), std::regex("cap-[0-9a-f]{12}")))
        << item["id"].toString();
    EXPECT_EQ(item["path"].toString(), file.getFullPathName());
    EXPECT_EQ(item["name"].toString(), "Groove");
    EXPECT_EQ(item["fileName"].toString(), file.getFileName());
    EXPECT_EQ(item["kind"].toString(), "audio");
    EXPECT_EQ(item["source"].toString(), "capture");
    EXPECT_EQ(static_cast<int>(item["bars"]), 2);
    EXPECT_DOUBLE_EQ(static_cast<double>(item["seconds"]), 4.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(item["tempo"]), 120.0);
    EXPECT_EQ(oqtest::jsonOf(item["sig"]), "[4, 4]");
    EXPECT_DOUBLE_EQ(static_cast<double>(item["sampleRate"]), kRate);
    EXPECT_EQ(static_cast<int>(item["channels"]), 2);
    EXPECT_DOUBLE_EQ(static_cast<double>(item["duration"]), 4.0);
    ASSERT_TRUE(item["peaks"].isArray());
    EXPECT_EQ(item["peaks"].size(), 96);
    EXPECT_DOUBLE_EQ(static_cast<double>(item["peaks"][95]), 1.0) << "the ramp peaks at its end";
    EXPECT_EQ(static_cast<juce::int64>(item["size"]), file.getSize());
    EXPECT_EQ(item["mime"].toString(), "audio/wav");
    EXPECT_FALSE(static_cast<bool>(item["overflowed"]));

    // The file itself: 32-bit float, the input's channels, exactly two bars,
    // tagged with the software that wrote it.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 192000);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->metadataValues["ISFT"], "Orquilo plugin");
}

TEST(CaptureNatives, WithoutADawTempoTheItemHasNone) {
    Transport t;
    t.reportTempo = false;
    CaptureNatives rig(t, 1); // and a mono input
    rig.call("capture_start", {args({{"seconds", 1}})});
    rig.play(static_cast<long long>(1.5 * kRate));
    rig.capture.waitForWriter();
    ASSERT_TRUE(rig.capture.finalise().has_value());
    const auto events = rig.deliver();
    ASSERT_EQ(events.size(), 1u);
    const auto item = events[0]["item"];
    EXPECT_TRUE(item["tempo"].isVoid());
    EXPECT_NE(oqtest::jsonOf(item).indexOf(R"("tempo": null)"), -1) << oqtest::jsonOf(item);
    EXPECT_EQ(static_cast<int>(item["bars"]), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(item["seconds"]), 1.0);
    EXPECT_EQ(static_cast<int>(item["channels"]), 1);
    EXPECT_EQ(item["name"].toString(), "capture");
}

TEST(CaptureNatives, OneFinishedCapturePerTick) {
    CaptureNatives rig;
    auto& p = rig.processor();
    // A kept capture, then one withdrawn before the audio thread took it,
    // both queued before the window's timer runs.
    rig.call("capture_start", {args({{"seconds", 1}, {"name", "first"}})});
    rig.play(static_cast<long long>(1.2 * kRate));
    rig.capture.waitForWriter();
    rig.call("capture_start", {args({{"seconds", 1}, {"name", "second"}})}); // finalises the first
    rig.call("capture_cancel");
    ASSERT_EQ(p.finishedCaptures().size(), 2u);

    auto events = rig.deliver();
    EXPECT_EQ(p.finishedCaptures().size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["item"]["name"].toString(), "first");
    EXPECT_TRUE(juce::File(events[0]["item"]["path"].toString()).existsAsFile());

    events = rig.deliver();
    EXPECT_TRUE(p.finishedCaptures().empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(oqtest::jsonOf(events[0]), R"({"state": "idle", "discarded": true})");

    EXPECT_TRUE(rig.deliver().empty()) << "an empty queue sends nothing";
}

TEST(CaptureNatives, AraFollowIsAlwaysRefused) {
    CaptureNatives rig;
    for (const auto& a : {juce::var(true), juce::var(false), juce::var()}) {
        EXPECT_EQ(oqtest::jsonOf(rig.call("ara_follow", {a})),
                  oqtest::jsonOf(
                      oq::errorVar("Follow clip needs ARA 2, which this host doesn't support. Use Capture instead.")));
    }
}

} // namespace
