// The host and the capture: the host context, the description of this
// instance, and the announcement of finished captures.
//
// Not built yet here: capture_start, capture_stop, capture_cancel and
// ara_follow, and the inspection of a finished capture's file (duration,
// peaks, size) on the job pool before its "done" announcement.
#include "bridge.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/paths.h"
#include "files/settings.h"
#include "net/auth_manager.h"
#include "net/http.h"
#include "webview/random_hex.h"

namespace oq {

namespace {

constexpr const char* kVersion = "1.0.0";

juce::var appInfo(Bridge& bridge) {
    auto& p = bridge.processor;
    const HostContext context = p.context();
    return obj({{"version", kVersion},
                {"uiVersion", kVersion},
                {"format", context.format},
                {"host", context.host},
                {"os", oq::net::systemDescription()},
                {"instanceId", p.instanceId},
                {"sessionId", p.sessionId()},
                {"dragOutFolder", paths::dragOutFor(p.settings().getString("dragOutFolder", {})).getFullPathName()},
                {"cacheFolder", paths::cache().getFullPathName()},
                {"apiBase", bridge.auth().config.apiBase}});
}

// The page's item for a kept capture, from what the record holds.
juce::var captureItem(const FinishedCapture& record) {
    const juce::File file(record.path);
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
                {"mime", "audio/wav"},
                {"overflowed", record.overflowed}});
}

} // namespace

void registerCaptureNatives(Bridge& bridge) {
    bridge.add("host_getContext",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(bridge.processor.context().toVar()); });
    bridge.add("app_info", [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(appInfo(bridge)); });
}

void Bridge::deliverFinishedCapture() {
    auto& queue = processor.finishedCaptures;
    if (queue.empty()) return;
    const FinishedCapture record = std::move(queue.front());
    queue.pop_front();
    if (record.discarded)
        emit("capture", obj({{"state", "idle"}, {"discarded", true}}));
    else
        emit("capture", obj({{"state", "done"}, {"item", captureItem(record)}}));
}

} // namespace oq
