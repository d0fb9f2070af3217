// cache_size and cache_clear: the per-user cache folder (paths::cache()).
// The size's walk is a job, so a large cache never holds up the DAW's
// interface; clearing removes the downloads and previews at once on the
// message thread.
#include "bridge.h"
#include "natives.h"

#include "files/paths.h"

#include <filesystem>

namespace oq {

namespace {

// Bytes in every file below `folder`, hidden ones included. Links are
// neither followed nor counted, so a link to a folder outside (or to the
// cache itself) adds nothing and cannot make the walk endless.
juce::int64 bytesBelow(const juce::File& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    juce::int64 total = 0;
    fs::recursive_directory_iterator it(folder.getFullPathName().toStdString(),
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || it->is_symlink(sizeError)) continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<juce::int64>(size);
    }
    return total;
}

} // namespace

void registerCacheNatives(Bridge& bridge) {
    bridge.add("cache_size", [](const Bridge::Args&, Bridge::Reply reply) {
        Bridge::answerInBackground(reply, [] { return obj({{"bytes", bytesBelow(paths::cache())}}); });
    });
    bridge.add("cache_clear", [](const Bridge::Args&, Bridge::Reply reply) {
        const auto cache = paths::cache();
        for (const char* name : {"downloads", "previews"}) cache.getChildFile(name).deleteRecursively(false);
        reply(okVar());
    });
}

} // namespace oq
