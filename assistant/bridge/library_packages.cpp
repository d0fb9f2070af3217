#include "library_packages.h"

#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "packages/package_file.h"

namespace oq {

juce::var readListedPackage(const juce::File& file) {
    try {
        const oq::packages::PackageFileEntries entries(file, kMaxListedEntryBytes);
        const juce::var manifest = oq::packages::parseEntryJson(entries, "manifest.json");
        // JUCE reads an array as an object too; a manifest is an object only.
        if (manifest.getDynamicObject() == nullptr) return {};
        auto* package = new juce::DynamicObject();
        const juce::var result(package);
        for (const char* key : {"id", "version", "name", "kind", "description", "parameters"})
            package->setProperty(key, manifest.getProperty(key, {}));
        package->setProperty("presets", oq::packages::presetsOf(entries));
        if (const juce::var layout = oq::packages::layoutOf(entries); !layout.isVoid())
            package->setProperty("layout", layout);
        if (const juce::var skin = oq::packages::skinOf(entries, kListedAssetBounds); !skin.isVoid())
            package->setProperty("skin", skin);
        return result;
    } catch (const std::exception&) {
        return {}; // not a package archive, or one the container reader refuses
    }
}

namespace {

struct PackageFile {
    juce::File file;
    juce::int64 modified = 0; // ms since 1970; 0 when it cannot be read
};

std::vector<PackageFile> packageFiles(const juce::File& folder) {
    std::vector<PackageFile> files;
    if (!folder.isDirectory()) return files;
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, "*.oq"))
        files.push_back({file, file.getLastModificationTime().toMilliseconds()});
    return files;
}

} // namespace

// Touched on the message thread only; jobs hold it by a shared pointer and
// hand their results back there.
struct LibraryPackages::State {
    struct Cached {
        juce::int64 modified = 0;
        juce::var package; // void: the file yielded no package
    };
    std::map<juce::String, Cached> cache;               // by full path
    std::map<juce::String, std::vector<Reply>> waiting; // by folder; not empty while a read runs
};

LibraryPackages::LibraryPackages(Runner runInBackground)
    : state_(std::make_shared<State>()), run_(std::move(runInBackground)) {}

void LibraryPackages::list(const juce::File& folder, Reply reply, Poster post) {
    const juce::String key = folder.getFullPathName();
    std::vector<Reply>& waiting = state_->waiting[key];
    waiting.push_back(std::move(reply));
    if (waiting.size() > 1) return; // a read of this folder is under way

    std::vector<PackageFile> files = packageFiles(folder);
    // Files gone from the folder leave the cache with their packages.
    std::set<juce::String> listed;
    for (const PackageFile& f : files) listed.insert(f.file.getFullPathName());
    for (auto it = state_->cache.begin(); it != state_->cache.end();) {
        const bool gone = listed.count(it->first) == 0 && juce::File(it->first).getParentDirectory() == folder;
        it = gone ? state_->cache.erase(it) : std::next(it);
    }

    // Answers every waiting reply from the cache.
    auto answer = [state = state_, key, files] {
        juce::Array<juce::var> packages;
        for (const PackageFile& f : files)
            if (const auto it = state->cache.find(f.file.getFullPathName()); it != state->cache.end())
                if (!it->second.package.isVoid()) packages.add(it->second.package);
        const juce::var list(packages);
        for (Reply& r : std::exchange(state->waiting[key], {})) r(list);
    };

    std::vector<PackageFile> stale;
    for (const PackageFile& f : files) {
        const auto it = state_->cache.find(f.file.getFullPathName());
        if (it == state_->cache.end() || it->second.modified != f.modified) stale.push_back(f);
    }
    if (stale.empty()) return answer();

    run_([state = state_, stale = std::move(stale), post = std::move(post), answer = std::move(answer)] {
        std::vector<juce::var> read;
        for (const PackageFile& f : stale) read.push_back(readListedPackage(f.file));
        post([state, stale, read = std::move(read), answer] {
            // Stored under the time taken before the read: a file changed
            // while it was read is read again by the next list.
            for (std::size_t i = 0; i < stale.size(); ++i)
                state->cache[stale[i].file.getFullPathName()] = {stale[i].modified, read[i]};
            answer();
        });
    });
}

} // namespace oq
