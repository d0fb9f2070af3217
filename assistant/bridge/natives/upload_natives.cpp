// files_upload and files_buildDataset: one of the user's files sent to the
// account library, and a style model's training archive made from the
// user's recordings. Both check their paths on the message thread and do
// the work on the job pool; the answers come from the jobs.
//
// An upload streams its file from disk as a multipart form (the account
// client's uploadToLibrary), so no file is ever held in memory, whatever its
// size up to the limit.
#include "api_log.h"
#include "api_result.h"
#include "asset_files.h"
#include "bridge.h"
#include "imported_items.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/dataset_builder.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "net/api_call.h"
#include "net/mime.h"
#include "net/random_hex.h"

#ifndef OQ_WEBSITE_NAME
#define OQ_WEBSITE_NAME "orquilo.com"
#endif

namespace oq {

namespace {

constexpr juce::int64 kMaxUploadBytes = 100 * 1024 * 1024;
constexpr const char* kNotAvailable = "That file isn't available to upload.";
constexpr const char* kTooLarge =
    "Files over 100 MB can't be uploaded from the plugin yet. Add it on " OQ_WEBSITE_NAME ".";
constexpr const char* kNoRecordings = "Add recordings first.";
constexpr const char* kNoWorkspace = "00000000-0000-0000-0000-000000000000";
constexpr const char* kLibraryTag = "orquilo-plugin";

void upload(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    const auto path = options["path"].toString();
    if (!isUsableFile(path, PreparedFiles::get())) return reply(errorVar(kNotAvailable));
    const juce::File file(path);
    const auto size = file.getSize();
    if (size > kMaxUploadBytes) return reply(errorVar(kTooLarge));

    juce::StringPairArray form;
    form.set("workspaceId", options.hasProperty("workspaceId") ? options["workspaceId"].toString() : kNoWorkspace);
    if (const auto project = options["projectId"].toString(); project.isNotEmpty()) form.set("projectId", project);
    if (options.hasProperty("metadataJson")) {
        const auto& metadata = options["metadataJson"];
        form.set("metadataJson", metadata.isString() ? metadata.toString() : juce::JSON::toString(metadata, true));
    }
    juce::StringArray tags;
    if (const auto* given = options["tags"].getArray())
        for (const auto& tag : *given) tags.add(tag.toString());
    if (!tags.contains(kLibraryTag)) tags.add(kLibraryTag);

    // The sign-in manager and the parked bodies are the process's (a test's
    // outlive its jobs), so the job may run on after the bridge is gone.
    Bridge::answerInBackground(
        std::move(reply), [&auth = bridge.auth(), &bodies = bridge.bodies(), file, form, tags, size] {
            const auto response = oq::net::uploadToLibrary(auth, file, oq::net::mimeTypeFor(file), form, tags, nullptr);
            apiLog(uploadLogText(size, response));
            return responseVar(response, bodies);
        });
}

juce::var archiveAnswer(const audiofiles::DatasetResult& result) {
    if (result.error.isNotEmpty()) return errorVar(result.error);
    const auto& zip = result.archive;
    return obj({{"ok", true},
                {"path", zip.getFullPathName()},
                {"item", obj({{"id", newLocalId()},
                              {"path", zip.getFullPathName()},
                              {"name", zip.getFileNameWithoutExtension()},
                              {"fileName", zip.getFileName()},
                              {"kind", "file"},
                              {"mime", "application/zip"},
                              {"size", static_cast<juce::int64>(zip.getSize())}})},
                {"splits", result.pieces}});
}

void buildDataset(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    audiofiles::DatasetRequest request;
    if (const auto* given = options["paths"].getArray())
        for (const auto& path : *given)
            if (isUsableFile(path.toString(), PreparedFiles::get())) request.recordings.emplace_back(path.toString());
    request.modelName =
        audiofiles::datasetModelName(options.hasProperty("modelName") ? options["modelName"].toString() : "model");
    request.splitSeconds = audiofiles::clampSplitSeconds(
        options.hasProperty("splitSeconds") ? static_cast<double>(options["splitSeconds"]) : 10.0);
    if (request.recordings.empty()) return reply(errorVar(kNoRecordings));

    request.folder = paths::session(bridge.processor.sessionId()).getChildFile("datasets");
    request.buildFolder = request.folder.getChildFile("build-" + juce::String(oq::net::randomHex(4)));
    Bridge::answerInBackground(std::move(reply),
                               [request] { return archiveAnswer(audiofiles::buildDataset(request)); });
}

} // namespace

void registerUploadNatives(Bridge& bridge) {
    bridge.add("files_buildDataset", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        buildDataset(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_upload", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        upload(bridge, arg(args, 0), std::move(reply));
    });
}

} // namespace oq
