/*
 * Gets one library item onto this computer and reports a file or an error sentence.
 * downloadAudioItem tries the cheapest source first: the item's own file, then a twin from the
 * index, then an address request followed by the download, and it records the twin or the new file
 * under the item's id. AudioDownloader runs that job on a thread, one at a time: a non-empty
 * downloadingId_ marks it busy from start until complete runs through the poster. Both sides share
 * cancel_, which the destructor sets and the worker reads.
 */
#include "host/library/audio_download.h"

#include "host/library/audio_file_name.h"
#include "host/library/audio_rows.h"
#include "host/library/daw_file.h"
#include "host/library/sync_report.h"

#include "net/json_limits.h"

namespace oqhost {
namespace {

// An item without a hash gets no twin, or it would match other rows with a blank one. The rows
// found are candidates: the first that isLocal accepts wins, and after kTwinCandidates rows the
// search gives up.
juce::File findTwin(AudioIndex& index, const AudioItem& item) {
    if (item.blobHash.isEmpty()) return {};
    const auto rows = index.query(juce::String("SELECT ") + AudioIndex::kColumns +
                                      " FROM audio a WHERE a.blob_hash = ? AND a.local_file IS NOT NULL"
                                      " AND a.local_file <> '' LIMIT ?",
                                  juce::StringArray(item.blobHash), kTwinCandidates);
    for (const auto& row : rows)
        if (isLocal(row)) return row.localFile;
    return {};
}

juce::var mintBody(const AudioItem& item, const juce::String& name) {
    auto* body = new juce::DynamicObject();
    juce::var out(body);
    body->setProperty("blobHash", item.blobHash);
    body->setProperty("downloadFilename", name);
    return out;
}

AudioDownloadResult failed(const AudioItem& item, juce::String error) {
    return {item.id, {}, std::move(error)};
}

} // namespace

juce::String mintUrlError(const oq::net::Response& response, const juce::String& url) {
    const int status = response.status;
    // This check comes first but returns only for a captcha answer, so another 429 falls through
    // to the numbered sentence. A 2xx answer without an address fails there too: 200 with an empty
    // url gives "Couldn't download (200)."
    if (status == 429) {
        const auto answer = oq::net::parseBoundedJson(response.body);
        const auto said =
            answer.getProperty("error", juce::var()).toString() + answer.getProperty("code", juce::var()).toString();
        if (said.containsIgnoreCase("captcha")) return kDownloadTooMany;
    }
    if (status == 401) return kDownloadSignIn;
    if (status == 0) return kDownloadOffline;
    if (status < 200 || status > 299 || url.isEmpty()) return "Couldn't download (" + juce::String(status) + ").";
    return {};
}

AudioDownloadResult downloadAudioItem(const AudioItem& item, const AudioDownloadContext& context,
                                      std::atomic<bool>* cancel) {
    if (isLocal(item)) return {item.id, item.localFile, {}};
    if (context.index != nullptr) {
        if (const auto twin = findTwin(*context.index, item); twin != juce::File()) {
            context.index->setLocal(item.id, twin);
            return {item.id, twin, {}};
        }
    }

    // Name and target are settled before the request, so a name that cannot be used costs no call
    // to the service.
    const auto name = downloadedAudioName(item.title, item.blobHash, item.mime);
    const auto target = audioFileInside(context.audioFolder, name);
    if (target == juce::File()) return failed(item, kSyncFolderUnwritable);

    oq::net::ApiCall call;
    call.method = "POST";
    call.path = kMintUrlPath;
    call.body = mintBody(item, name);
    call.timeoutMs = kMintUrlTimeoutMs;
    oq::net::Response response;
    if (context.mint)
        response = context.mint(call, cancel);
    else if (context.auth != nullptr)
        response = oq::net::callApi(*context.auth, call, {}, cancel);
    const auto url = oq::net::parseBoundedJson(response.body).getProperty("url", juce::var()).toString();
    if (const auto error = mintUrlError(response, url); error.isNotEmpty()) return failed(item, error);

    const auto apiBase = context.download.apiBase.isNotEmpty() || context.auth == nullptr
                             ? context.download.apiBase
                             : context.auth->config.apiBase;
    auto options = context.download;
    options.apiBase = apiBase;
    if (!context.audioFolder.createDirectory()) return failed(item, kSyncFolderUnwritable);
    juce::String error;
    if (!oq::net::download(oq::net::apiUrl(apiBase, url, juce::var()), target, {}, cancel, &error, options))
        return failed(item, error);
    if (context.index != nullptr) context.index->setLocal(item.id, target);
    // The copy for the DAW is made now, so a drag finds it ready; a closing
    // window does not wait for it (a later drag makes it).
    if (cancel == nullptr || !cancel->load()) dawFileFor(target);
    return {item.id, target, {}};
}

AudioDownloader::AudioDownloader(AudioDownloadContext context, Poster post, Finished finished)
    : context_(std::move(context)), post_(std::move(post)), finished_(std::move(finished)) {}

AudioDownloader::~AudioDownloader() {
    // The flag is set before the join, so the wait is for a worker already told to stop; the join
    // keeps context_ and cancel_ alive while it still uses them.
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
    alive_.reset();
}

bool AudioDownloader::start(const AudioItem& item) {
    if (isDownloading()) return false;
    // The last worker posted its result before ending; it is done or about to be.
    if (thread_.joinable()) thread_.join();
    downloadingId_ = item.id;
    // The posted completion may outlive this object, so it holds a weak pointer; the worker itself
    // may use this, as the destructor joins it.
    std::weak_ptr<AudioDownloader*> weak = alive_;
    thread_ = std::thread([this, item, weak] {
        const auto result = downloadAudioItem(item, context_, &cancel_);
        if (cancel_.load()) return;
        post_([weak, result] {
            if (const auto self = weak.lock()) (*self)->complete(result);
        });
    });
    return true;
}

void AudioDownloader::complete(const AudioDownloadResult& result) {
    // Cleared before the callback, so finished_ can call start for the next item.
    downloadingId_ = {};
    if (finished_) finished_(result);
}

} // namespace oqhost
