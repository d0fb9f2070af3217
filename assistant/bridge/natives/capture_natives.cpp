// The host and the capture: the host context, the description of this
// instance, the capture's start, stop and cancel, and the announcement of
// finished captures.
//
// A capture's life belongs to the processor (its command word, writer,
// clock and finished-capture queue); these natives only open the file and
// hand the audio thread one command word. The page follows the capture
// through "capture" events: the window's timer sends the running status,
// and deliverFinishedCapture ends each capture the page started with one
// event, {idle, discarded} or {done, item}.
#include "bridge.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/audio_files.h"
#include "files/capture_file_name.h"
#include "files/paths.h"
#include "files/settings.h"
#include "net/auth_manager.h"
#include "net/http.h"
#include "webview/random_hex.h"

#include <algorithm>
#include <limits>

namespace oq {

namespace {

constexpr const char* kAlreadyRunning = "A capture is already running";
constexpr const char* kNoFile = "Couldn't create the capture file";
constexpr const char* kNoFollow = "Follow clip needs ARA 2, which this host doesn't support. Use Capture instead.";
constexpr double kDefaultSeconds = 10.0;
constexpr int kPeaks = 96;

juce::var appInfo(Bridge& bridge) {
    auto& p = bridge.processor;
    const HostContext context = p.context();
    return obj({{"version", oq::net::productVersion()},
                {"uiVersion", oq::net::productVersion()},
                {"format", context.format},
                {"host", context.host},
                {"os", oq::net::systemDescription()},
                {"instanceId", p.instanceId},
                {"sessionId", p.sessionId()},
                {"dragOutFolder", paths::dragOutFor(p.settings().getString("dragOutFolder", {})).getFullPathName()},
                {"cacheFolder", paths::cache().getFullPathName()},
                {"apiBase", bridge.auth().config.apiBase}});
}

juce::var captureStart(OrquiloProcessor& p, const juce::var& a) {
    // Read as numbers first: a page's 1e20 must not reach an int conversion
    // (the clock keeps bars to 1..16 and seconds to 1..60).
    const double barsAsked = a.getProperty("bars", 0.0);
    constexpr double kIntMax = std::numeric_limits<int>::max();
    const int bars = barsAsked >= 1.0 ? static_cast<int>(std::min(barsAsked, kIntMax)) : 0;
    const double seconds = a.getProperty("seconds", 0.0);
    // An empty name stays empty (the item shows it); only the file falls
    // back to "capture".
    const juce::String name = a.hasProperty("name") ? a["name"].toString() : juce::String("capture");

    const auto status = p.captureStatus().state;
    if (status == "armed" || status == "recording") return errorVar(kAlreadyRunning);
    // A capture that has just ended is closed and queued before its writer
    // is reused.
    p.finaliseCapture();

    const auto folder = paths::session(p.sessionId()).getChildFile("captures");
    const auto file = captureFile(folder, name, juce::Time::getCurrentTime());
    juce::StringPairArray metadata;
    metadata.set("ISFT", "Orquilo plugin");
    p.captureSampleRate.store(p.projectSampleRate.load());
    if (!p.captureWriter.start(file, p.captureSampleRate.load(), p.getTotalNumInputChannels(), metadata))
        return errorVar(kNoFile);

    p.pendingCaptureName = name;
    // The values first, then the word the audio thread takes.
    if (bars >= 1) {
        p.requestedBars.store(bars);
        p.captureCommand.store(OrquiloProcessor::armBars);
    } else {
        p.requestedSeconds.store(seconds > 0.0 ? seconds : kDefaultSeconds);
        p.captureCommand.store(OrquiloProcessor::armSeconds);
    }
    return okVar();
}

// A capture the audio thread has not taken yet is withdrawn at once (the DAW
// may not be calling the processor at all); otherwise the command goes to
// the clock at the next block.
void endCapture(OrquiloProcessor& p, OrquiloProcessor::CaptureCommand command) {
    if (!p.withdrawPendingArm()) p.captureCommand.store(command);
}

// The page's item for a kept capture: the record, what inspecting the file
// found (nothing when it cannot be read) and its size on disk.
juce::var captureItem(const FinishedCapture& record) {
    const juce::File file(record.path);
    const auto info = audiofiles::inspect(file, kPeaks);
    juce::Array<juce::var> sig{record.sig.numerator, record.sig.denominator};
    return obj({{"id", "cap-" + juce::String(oq::webview::randomHex(6))},
                {"path", record.path},
                {"name", record.name},
                {"fileName", file.getFileName()},
                {"kind", "audio"},
                {"source", "capture"},
                {"bars", record.bars},
                {"seconds", record.seconds},
                {"tempo", record.bpm > 0.0 ? juce::var(record.bpm) : juce::var()},
                {"sig", sig},
                {"sampleRate", record.sampleRate},
                {"channels", record.channels},
                {"duration", info.seconds},
                {"peaks", info.peaks},
                {"size", file.getSize()},
                {"mime", "audio/wav"},
                {"overflowed", record.overflowed}});
}

} // namespace

void registerCaptureNatives(Bridge& bridge) {
    bridge.add("host_getContext",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(bridge.processor.context().toVar()); });
    bridge.add("app_info", [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(appInfo(bridge)); });
    bridge.add("capture_start", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        reply(captureStart(bridge.processor, arg(args, 0)));
    });
    bridge.add("capture_stop", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        endCapture(bridge.processor, OrquiloProcessor::stop);
        reply(okVar());
    });
    bridge.add("capture_cancel", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        endCapture(bridge.processor, OrquiloProcessor::cancel);
        reply(okVar());
    });
    // No host offers clip following to this plug-in.
    bridge.add("ara_follow", [](const Bridge::Args&, Bridge::Reply reply) { reply(errorVar(kNoFollow)); });
}

void Bridge::deliverFinishedCapture() {
    auto& queue = processor.finishedCaptures;
    if (queue.empty()) return;
    FinishedCapture record = std::move(queue.front());
    queue.pop_front();
    if (record.discarded) {
        emit("capture", obj({{"state", "idle"}, {"discarded", true}}));
        return;
    }
    // Reading the file takes a while for a long capture: off the message
    // thread, on the job's own copy of the record (the file is closed).
    runInBackground([link = link(), record = std::move(record)] {
        link.emit("capture", obj({{"state", "done"}, {"item", captureItem(record)}}));
    });
}

} // namespace oq
