// preview_play, preview_stop and preview_set: the page's previews, played by
// the processor's preview engine in time with the host.
//
// preview_play takes a local file (the assistant's own or one the user handed
// it) or a secure download address. Downloads are cached in the cache's
// "previews" folder under the asset's id and extension, so the next play of
// the same asset reads the disk. An MP3 not cached yet starts from its first
// 768 KiB (a head file beside the cached name) while the whole file downloads
// in the background; the whole audio then replaces the head in the voice that
// still plays it, and the head file goes. A job decodes the file (at most its
// first 600 s) or renders a MIDI file to tones, and builds the voice off the
// message thread; the message thread only installs it.
#include "asset_files.h"
#include "bridge.h"
#include "keyed_turns.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/audio_files.h"
#include "files/file_names.h"
#include "files/midi_render.h"
#include "files/paths.h"
#include "net/auth_manager.h"
#include "net/download.h"

namespace oq {

namespace {

constexpr const char* kNothingToPlay = "Nothing to play.";
constexpr const char* kCouldntLoad = "Couldn't load the preview.";
constexpr const char* kCantPlay = "This file can't be played.";

constexpr double kMaxPreviewSeconds = 600.0;
// Enough of an MP3 to start playing at once (about 20 s at 320 kbit/s).
constexpr std::int64_t kHeadBytes = 786432;
constexpr int kHeadConnectTimeoutMs = 20000;

// What a preview_play call hands its job, by value.
struct PreviewLoad {
    BridgeLink link;
    Bridge::Reply reply;
    juce::String apiBase;
    juce::String id, url, path, kind, ext, shape;
    bool loop = false;
    double bpm = 0.0;
    bool sync = true;
    int semitones = 0;
    double rate = 48000.0;
    int maxBlock = 4096;
    double midiTempo = 120.0;
};

// Where a download is cached: the preview file and the head file beside it.
struct CachePlaces {
    juce::File preview;
    juce::File head;
};

std::optional<CachePlaces> cachePlaces(const PreviewLoad& job, const juce::String& ext) {
    const juce::File folder = paths::cache().getChildFile("previews");
    const auto base = cacheBaseName(job.id, job.url);
    auto preview = childInside(folder, base + "." + ext);
    auto head = childInside(folder, base + ".head." + ext);
    if (!preview || !head) return std::nullopt;
    return CachePlaces{*preview, *head};
}

std::shared_ptr<juce::AudioBuffer<float>> decodeFor(const PreviewLoad& job, const juce::File& file) {
    if (job.kind == "midi") return audiofiles::renderMidi(file, job.midiTempo, job.rate, false);
    return audiofiles::decode(file, job.rate, kMaxPreviewSeconds);
}

bool hasAudio(const std::shared_ptr<juce::AudioBuffer<float>>& audio) {
    return audio != nullptr && audio->getNumSamples() > 0;
}

// A head file's audio. The MP3 reader takes a file's length from its header
// tag, which the head shares with the whole file, and reads silence past the
// data, so the head ends where its last sound does: the voice then waits
// there for the whole file instead of playing the padding.
std::shared_ptr<juce::AudioBuffer<float>> decodeHead(const PreviewLoad& job, const juce::File& head) {
    auto audio = decodeFor(job, head);
    if (!hasAudio(audio)) return nullptr;
    const auto silentAt = [&](int i) {
        for (int ch = 0; ch < audio->getNumChannels(); ++ch)
            if (audio->getSample(ch, i) != 0.0f) return false;
        return true;
    };
    int end = audio->getNumSamples();
    while (end > 0 && silentAt(end - 1)) --end;
    if (end > 0) audio->setSize(audio->getNumChannels(), end, true, false, false);
    return audio;
}

oq::net::DownloadOptions previewDownload(const PreviewLoad& job) {
    oq::net::DownloadOptions options;
    options.apiBase = job.apiBase;
    options.maxBytes = kMaxPreviewBytes;
    return options;
}

// The whole file of a partial start, on its own job: cached, the head file
// removed (whatever happened), then decoded and handed to the voice that
// still plays the head.
void finishPartial(const PreviewLoad& job, const CachePlaces& places) {
    Bridge::runInBackground([job, places] {
        juce::String error;
        const bool ok =
            oq::net::download(juce::URL(job.url), places.preview, {}, nullptr, &error, previewDownload(job));
        {
            const auto turn = previewFileTurns().take(places.preview.getFullPathName().toStdString());
            places.head.deleteFile();
        }
        if (!ok) return; // the voice plays its head and waits at its end
        auto full = audiofiles::decode(places.preview, job.rate, kMaxPreviewSeconds);
        if (!hasAudio(full)) return;
        job.link.post(
            [id = job.id, full](Bridge& bridge) { bridge.processor.previewEngine().handOverFullAudio(id, full); });
    });
}

// The audio of a download, fetched when it is not cached yet. Answers the
// page itself and gives null on failure; `partial` tells a head.
std::shared_ptr<juce::AudioBuffer<float>> loadRemote(const PreviewLoad& job, bool& partial) {
    auto ext = juce::String(safeExtension(job.ext.toStdString(), ""));
    if (ext.isEmpty()) ext = guessExtension(job.url.toStdString(), job.kind.toStdString(), "mp3");
    const auto places = cachePlaces(job, ext);
    if (!places) {
        job.reply(errorVar(kCouldntLoad));
        return nullptr;
    }
    // Held until the audio is decoded: a later play of the same asset waits
    // and then finds the file cached, and a head file is never deleted while
    // a play still reads it.
    const auto turn = previewFileTurns().take(places->preview.getFullPathName().toStdString());
    if (!places->preview.existsAsFile() && job.kind == "audio" && ext == "mp3") {
        places->head.deleteFile();
        const auto head = oq::net::downloadHead(juce::URL(job.url), places->head, kHeadBytes, kHeadConnectTimeoutMs,
                                                kMaxPreviewBytes, job.apiBase);
        if (head.tooLarge) {
            job.reply(errorVar(oq::net::kDownloadTooLarge));
            return nullptr;
        }
        if (head.written > 0 && !head.complete) {
            finishPartial(job, *places);
            partial = true;
            auto audio = decodeHead(job, places->head);
            if (audio == nullptr) job.reply(errorVar(kCantPlay));
            return audio;
        }
        // A whole file in the head is fetched again below, into its cached
        // name; the head is not kept.
        places->head.deleteFile();
    }
    if (!places->preview.existsAsFile()) {
        juce::String error;
        if (!oq::net::download(juce::URL(job.url), places->preview, {}, nullptr, &error, previewDownload(job))) {
            job.reply(errorVar(error.isNotEmpty() ? error : juce::String(kCouldntLoad)));
            return nullptr;
        }
    }
    auto audio = decodeFor(job, places->preview);
    if (!hasAudio(audio)) job.reply(errorVar(kCantPlay));
    return hasAudio(audio) ? audio : nullptr;
}

// The load job: the audio, then a voice built here, installed on the message
// thread. The answer comes once the voice plays.
void load(const PreviewLoad& job) {
    bool partial = false;
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    if (job.path.isNotEmpty()) {
        audio = decodeFor(job, juce::File(job.path));
        if (!hasAudio(audio)) return job.reply(errorVar(kCantPlay));
    } else {
        audio = loadRemote(job, partial);
        if (audio == nullptr) return;
    }

    PreviewSource source;
    source.id = job.id;
    source.audio = audio;
    if (job.kind == "midi")
        source.bpm = job.midiTempo; // rendered at the host's tempo: unstretched until it changes
    else if (job.bpm > 0.0)
        source.bpm = job.bpm;
    source.shape = assetShapeFromString(job.shape.toStdString());
    source.loop = job.loop;
    const double duration = audio->getNumSamples() / job.rate;
    auto voice = std::make_shared<std::unique_ptr<PreviewEngine::Voice>>(
        PreviewEngine::makeVoice(source, job.sync, job.semitones, partial, job.rate, job.maxBlock));
    job.link.post([voice, reply = job.reply, duration](Bridge& bridge) {
        // Refused only when the host prepared the engine for another rate or
        // block size while the job ran.
        if (!bridge.processor.previewEngine().play(std::move(*voice))) return reply(errorVar(kCouldntLoad));
        reply(obj({{"ok", true}, {"duration", duration}}));
    });
}

PreviewLoad readRequest(Bridge& bridge, const juce::var& asset, const juce::var& options) {
    PreviewLoad job;
    job.id = asset.getProperty("id", {}).toString();
    job.url = asset.getProperty("url", {}).toString();
    job.path = asset.getProperty("path", {}).toString();
    job.kind = asset.getProperty("kind", "audio").toString();
    job.ext = asset.getProperty("ext", {}).toString();
    job.shape = asset.getProperty("shape", job.kind == "midi" ? "loop" : "song").toString();
    job.bpm = numberOf(asset.getProperty("bpm", {}), 0.0);
    job.loop = static_cast<bool>(asset.getProperty("loop", job.shape == "loop"));
    job.sync = static_cast<bool>(options.getProperty("sync", true));
    job.semitones = intOf(options.getProperty("semitones", {}), 0);

    auto& engine = bridge.processor.previewEngine();
    job.rate = engine.sampleRate();
    job.maxBlock = engine.maxBlock();
    const auto& head = bridge.processor.playHead();
    const double tempo = head.tempo.load();
    job.midiTempo = head.tempoKnown.load() && tempo > 0.0 ? tempo : 120.0;
    job.apiBase = bridge.auth().config.apiBase;
    job.link = bridge.link();
    return job;
}

} // namespace

void registerPreviewNatives(Bridge& bridge) {
    bridge.add("preview_play", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        auto job = readRequest(bridge, arg(args, 0), arg(args, 1));
        if (job.path.isNotEmpty()) {
            if (!isUsableFile(job.path, bridge.prepared())) return reply(errorVar(kUnavailableFile));
        } else if (!isSecureDownloadAddress(job.url, job.apiBase)) {
            return reply(errorVar(kNothingToPlay));
        }
        job.reply = std::move(reply);
        Bridge::runInBackground([job = std::move(job)] { load(job); });
    });

    bridge.add("preview_stop", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        bridge.processor.previewEngine().stop();
        reply(okVar());
    });

    // Single atomic stores: the playing voice takes them at its next block.
    bridge.add("preview_set", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        const auto& options = arg(args, 0);
        auto& engine = bridge.processor.previewEngine();
        if (options.hasProperty("semitones"))
            engine.semitones.store(clampSemitones(intOf(options.getProperty("semitones", {}), 0)));
        if (options.hasProperty("sync")) engine.sync.store(static_cast<bool>(options.getProperty("sync", true)));
        reply(okVar());
    });
}

} // namespace oq
