// The host and the capture: the host context, the description of this
// instance, the capture's start, stop and cancel, and the announcement of
// finished captures.
//
// A capture's life belongs to the processor (armCapture, endCapture,
// takeFinishedCapture: its command word, writer, clock and finished-capture
// queue); these natives only read the page's arguments into a request, name
// its file and turn a finished record into the page's item. The page follows the capture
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
#include "net/random_hex.h"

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
                {"instanceId", p.instanceId()},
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
    const double seconds = a.getProperty("seconds", 0.0);

    OrquiloProcessor::CaptureRequest request;
    request.bars = barsAsked >= 1.0 ? static_cast<int>(std::min(barsAsked, kIntMax)) : 0;
    request.seconds = seconds > 0.0 ? seconds : kDefaultSeconds;
    // An empty name stays empty (the item shows it); only the file falls
    // back to "capture".
    request.name = a.hasProperty("name") ? a["name"].toString() : juce::String("capture");
    const auto folder = paths::session(p.sessionId()).getChildFile("captures");
    request.file = captureFile(folder, request.name, juce::Time::getCurrentTime());
    request.metadata.set("ISFT", "Orquilo plugin");

    switch (p.armCapture(request)) {
    case OrquiloProcessor::ArmResult::alreadyRunning:
        return errorVar(kAlreadyRunning);
    case OrquiloProcessor::ArmResult::noFile:
        return errorVar(kNoFile);
    case OrquiloProcessor::ArmResult::armed:
        break;
    }
    return okVar();
}

// The page's item for a kept capture: the record, what inspecting the file
// found (nothing when it cannot be read) and its size on disk.
juce::var captureItem(const FinishedCapture& record) {
    const juce::File file(record.path);
    const auto info = audiofiles::inspect(file, kPeaks);
    juce::Array<juce::var> sig{record.sig.numerator, record.sig.denominator};
    return obj({{"id", "cap-" + juce::String(oq::net::randomHex(6))},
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
        bridge.processor.endCapture(OrquiloProcessor::stop);
        reply(okVar());
    });
    bridge.add("capture_cancel", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        bridge.processor.endCapture(OrquiloProcessor::cancel);
        reply(okVar());
    });
    // No host offers clip following to this plug-in.
    bridge.add("ara_follow", [](const Bridge::Args&, Bridge::Reply reply) { reply(errorVar(kNoFollow)); });
}

void Bridge::deliverFinishedCapture() {
    auto taken = processor.takeFinishedCapture();
    if (!taken) return;
    FinishedCapture record = std::move(*taken);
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
