// assets_prepare and drag_begin: an asset becomes an ordinary audio or MIDI
// file in the session's folder under the drag-out folder, in the user's
// format, tempo and key, and prepared files are dragged into the DAW.
//
// A preparation downloads the asset into the cache's "downloads" folder
// (reusing a file already there for the same id and extension) or takes a
// local file, names the drag-out file, writes it (rendered, or copied as it
// is), records it in the prepared-files index, answers, then announces
// "assetReady". Preparations of one asset run one after the other, so two of
// them never write its cached download or its drag-out file at once; the
// name a preparation is writing counts as taken for every other asset until
// it is recorded, so two assets of the same title get two files.
//
// On Linux the page drags prepared files itself (an HTML drag of their
// addresses), so a file must be on disk before a drag starts; drag_begin
// serves hosts where the system drag from the window works.
#include "asset_files.h"
#include "bridge.h"
#include "keyed_turns.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/drag_out.h"
#include "files/file_names.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "files/settings.h"
#include "net/auth_manager.h"
#include "net/download.h"

#include <map>
#include <mutex>
#include <set>

namespace oq {

namespace {

constexpr const char* kNothingToPrepare = "Nothing to prepare.";
constexpr const char* kOnlySecure = "Only secure downloads are allowed.";
constexpr const char* kCouldntDownload = "Couldn't download this file.";
constexpr const char* kCouldntPrepare = "Couldn't prepare this file.";
constexpr const char* kNothingToDrag = "Nothing ready to drag yet.";

// The drag-out files being written now, each with the asset it is for.
class TargetClaims {
  public:
    class Claim {
      public:
        Claim(TargetClaims& owner, juce::File file) : owner_(&owner), file_(std::move(file)) {}
        Claim(Claim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), file_(other.file_) {}
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (owner_ != nullptr) owner_->release(file_);
        }
        const juce::File& file() const { return file_; }

      private:
        TargetClaims* owner_;
        juce::File file_;
    };

    static TargetClaims& shared() {
        static TargetClaims claims;
        return claims;
    }

    // The file in `folder` this asset writes to: `name`, unless a file of
    // that name exists and the index records it for another asset (or none),
    // or another asset is writing it now; then the first "name (n).ext" that
    // neither another asset's or the user's file nor a name being written
    // takes. A numbered file of this asset's own is written over, so that
    // preparing an asset again never leaves one more copy behind.
    std::optional<Claim> claim(const juce::File& folder, const std::string& name, const juce::String& assetId,
                               const PreparedFiles& prepared) {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto wanted = childInside(folder, juce::String::fromUTF8(name.c_str()));
        if (!wanted) return std::nullopt;
        if (takenByOther(*wanted, assetId, prepared)) {
            std::set<std::string> taken;
            for (const auto& f :
                 folder.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
                if (prepared.assetFor(f) != assetId) taken.insert(toLowerAscii(f.getFileName().toStdString()));
            for (const auto& [path, owner] : claimed_)
                if (juce::File(path).getParentDirectory() == folder)
                    taken.insert(toLowerAscii(juce::File(path).getFileName().toStdString()));
            wanted = childInside(folder, juce::String::fromUTF8(uniqueFileName(name, taken).c_str()));
            if (!wanted) return std::nullopt;
        }
        claimed_[wanted->getFullPathName()] = assetId;
        return Claim(*this, *wanted);
    }

  private:
    bool takenByOther(const juce::File& file, const juce::String& assetId, const PreparedFiles& prepared) const {
        if (const auto found = claimed_.find(file.getFullPathName());
            found != claimed_.end() && found->second != assetId)
            return true;
        return file.existsAsFile() && prepared.assetFor(file) != assetId;
    }

    void release(const juce::File& file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        claimed_.erase(file.getFullPathName());
    }

    std::mutex mutex_;
    std::map<juce::String, juce::String> claimed_; // full path -> asset id
};

// Everything a preparation needs, read on the message thread and carried to
// its job by value.
struct PrepareJob {
    BridgeLink link;
    Bridge::Reply reply;
    PreparedFiles* prepared = nullptr;
    juce::String apiBase;
    juce::File dragOutFolder;
    double sampleRate = 48000.0;

    juce::String assetId, url, path, kind, format, sessionName, sourceExt;
    juce::String title;     // for the file name ("Orquilo" when absent)
    juce::String metaTitle; // for the file's title (empty when absent)
    juce::String key, stem;
    double bpm = 0.0;
    bool oneShot = false;
    audiofiles::Conform conform;
    std::optional<int> rootNote, beats;
};

bool isRenderedKind(const juce::String& kind) {
    return kind == "audio" || kind == "stems" || kind == "loop" || kind == "one-shot";
}

// An MP3 is only ever delivered by copying an MP3 source.
audiofiles::Format formatFor(const juce::String& requested, const juce::File& source) {
    const auto wanted = requested.toLowerCase();
    if (wanted.startsWith("aif")) return audiofiles::Format::aiff;
    if (wanted == "flac") return audiofiles::Format::flac;
    if (wanted.startsWith("mp3") && source.getFileExtension().toLowerCase() == ".mp3") return audiofiles::Format::copy;
    return audiofiles::Format::wav;
}

std::string extensionFor(audiofiles::Format format) {
    switch (format) {
    case audiofiles::Format::aiff:
        return "aif";
    case audiofiles::Format::flac:
        return "flac";
    case audiofiles::Format::copy:
        return "mp3";
    case audiofiles::Format::wav:
        break;
    }
    return "wav";
}

// The source of a preparation: the cached download (fetched when missing) or
// the local file. Answers the page itself and gives nothing on failure.
std::optional<juce::File> sourceFor(const PrepareJob& job) {
    if (job.url.isEmpty()) return juce::File(job.path);
    const auto ext = guessExtension(job.url.toStdString(), job.kind.toStdString(), job.sourceExt.toStdString());
    const auto cached = childInside(paths::cache().getChildFile("downloads"),
                                    cacheBaseName(job.assetId, job.assetId) + "." + juce::String(ext));
    if (!cached) {
        job.reply(errorVar(kCouldntPrepare));
        return std::nullopt;
    }
    if (cached->existsAsFile()) return cached;
    oq::net::DownloadOptions options;
    options.apiBase = job.apiBase;
    options.maxBytes = kMaxPreparationBytes;
    juce::String error;
    if (!oq::net::download(juce::URL(job.url), *cached, {}, nullptr, &error, options)) {
        job.reply(errorVar(error.isNotEmpty() ? error : juce::String(kCouldntDownload)));
        return std::nullopt;
    }
    return cached;
}

void prepare(const PrepareJob& job) {
    // Two preparations of one asset share its cached download and usually its
    // drag-out file: the second waits, then finds the download cached.
    const auto turn = preparationTurns().take(cacheBaseName(job.assetId, job.assetId).toStdString());
    const auto source = sourceFor(job);
    if (!source) return;

    const bool rendered = isRenderedKind(job.kind);
    const auto format = rendered ? formatFor(job.format, *source) : audiofiles::Format::copy;
    DragOutNameInput name;
    name.title = job.title.toStdString();
    name.ext = rendered ? extensionFor(format)
                        : source->getFileExtension().fromFirstOccurrenceOf(".", false, false).toStdString();
    if (job.bpm > 0.0) name.bpm = job.bpm;
    name.key = job.key.toStdString();
    name.oneShot = job.oneShot;
    name.variant = job.stem.toStdString();

    const auto session = childInside(job.dragOutFolder, sessionFolderName(job.sessionName));
    if (!session) return job.reply(errorVar(kCouldntPrepare));
    session->createDirectory();
    const auto claim = TargetClaims::shared().claim(*session, dragOutFileName(name), job.assetId, *job.prepared);
    if (!claim) return job.reply(errorVar(kCouldntPrepare));
    const juce::File& target = claim->file();

    audiofiles::Metadata metadata;
    if (job.bpm > 0.0) metadata.bpm = job.bpm;
    metadata.rootNote = job.rootNote;
    metadata.oneShot = job.oneShot;
    metadata.beats = job.beats;
    metadata.title = job.metaTitle;
    metadata.comment = "Orquilo asset " + job.assetId + ".";
    const auto failure = audiofiles::writeDragOut(*source, target, format, job.sampleRate, job.conform, metadata);
    if (failure.isNotEmpty()) return job.reply(errorVar(failure));

    job.prepared->add(target, job.assetId);
    const auto result = obj({{"ok", true},
                             {"assetId", job.assetId},
                             {"path", target.getFullPathName()},
                             {"fileName", target.getFileName()}});
    job.reply(result);
    job.link.emit("assetReady", result);
}

juce::String text(const juce::var& request, const char* member, const juce::String& fallback = {}) {
    return request.getProperty(member, fallback).toString();
}

std::optional<int> presentInt(const juce::var& request, const char* member) {
    if (!request.hasProperty(member)) return std::nullopt;
    return intOf(request.getProperty(member, {}), 0);
}

} // namespace

void registerAssetNatives(Bridge& bridge) {
    bridge.add("assets_prepare", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        const auto& request = arg(args, 0);
        PrepareJob job;
        job.assetId = text(request, "assetId");
        job.url = text(request, "url");
        job.path = text(request, "path");
        job.kind = text(request, "kind", "audio");
        job.format = text(request, "format", "WAV");
        job.sessionName = text(request, "sessionName", "Session");

        if (job.assetId.isEmpty()) return reply(errorVar(kNothingToPrepare));
        if (job.url.isNotEmpty() && !isSecureDownloadAddress(job.url, bridge.auth().config.apiBase))
            return reply(errorVar(kOnlySecure));
        if (job.url.isEmpty() && job.path.isEmpty()) return reply(errorVar(kNothingToPrepare));
        // With an address, a path is checked all the same and then not used.
        if (job.path.isNotEmpty() && !isUsableFile(job.path, bridge.prepared()))
            return reply(errorVar(kUnavailableFile));

        job.sourceExt = text(request, "sourceExt");
        job.title = text(request, "name", "Orquilo");
        job.metaTitle = text(request, "name");
        job.key = text(request, "key");
        job.stem = text(request, "stem");
        job.bpm = numberOf(request.getProperty("bpm", {}), 0.0);
        job.oneShot = static_cast<bool>(request.getProperty("oneShot", false));
        const auto conform = request.getProperty("conform", {});
        job.conform.factor = numberOf(conform.getProperty("factor", {}), 1.0);
        job.conform.semitones = intOf(conform.getProperty("semitones", {}), 0);
        job.conform.lengthSeconds = numberOf(conform.getProperty("lengthSeconds", {}), 0.0);
        job.rootNote = presentInt(request, "rootNote");
        job.beats = presentInt(request, "beats");

        const double rate = bridge.processor.getSampleRate();
        job.sampleRate = rate > 0.0 ? rate : 48000.0;
        job.dragOutFolder = paths::dragOutFor(bridge.processor.settings().getString("dragOutFolder", {}));
        job.prepared = &bridge.prepared();
        job.apiBase = bridge.auth().config.apiBase;
        job.link = bridge.link();
        job.reply = std::move(reply);
        Bridge::runInBackground([job = std::move(job)] { prepare(job); });
    });

    bridge.add("drag_begin", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        juce::StringArray kept;
        if (const auto* paths = arg(args, 0).getProperty("paths", {}).getArray())
            for (const auto& element : *paths)
                if (isUsableFile(element.toString(), bridge.prepared())) kept.add(element.toString());
        juce::Component* view = bridge.pageView();
        if (kept.isEmpty() || view == nullptr) return reply(errorVar(kNothingToDrag));
        // The drag may end after the window (or the plug-in) is gone.
        const bool started = bridge.services().dragFiles(kept, *view, [link = bridge.link(), count = kept.size()] {
            link.emit("dragResult", obj({{"result", "ended"}, {"count", count}}));
        });
        reply(obj({{"ok", started}}));
    });
}

} // namespace oq
