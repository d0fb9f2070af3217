#include "library_packages.h"

#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "packages/package_file.h"

namespace oq {

juce::var readListedPackage(const juce::File& file, FaceplateFiles& files) {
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
        // Only the central directory is read for them: the page fetches
        // each one when it draws the faceplate.
        const auto address = [&](const oq::packages::PackageEntries&, const std::string& entry,
                                 const juce::String& mimeType, std::uint64_t size) {
            return size > kMaxListedEntryBytes ? "data:" + mimeType + ";base64,"
                                               : files.addressOf(file, entry, mimeType);
        };
        if (const juce::var skin = oq::packages::skinOf(entries, address); !skin.isVoid())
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

std::size_t jsonBytes(const juce::var& value) {
    return juce::JSON::toString(value, true).getNumBytesAsUTF8();
}

// The package without its faceplate: what the list carries of a package
// whose faceplate does not fit.
juce::var withoutFaceplate(const juce::var& package) {
    auto* slim = new juce::DynamicObject();
    const juce::var result(slim);
    for (const auto& member : package.getDynamicObject()->getProperties())
        if (member.name.toString() != "layout" && member.name.toString() != "skin")
            slim->setProperty(member.name, member.value);
    return result;
}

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
        juce::var package;     // void: the file yielded no package
        std::size_t bytes = 0; // its JSON text
        bool told = false;     // the log said it did not fit the list
    };
    std::map<juce::String, Cached> cache;               // by full path
    std::map<juce::String, std::vector<Reply>> waiting; // by folder; not empty while a read runs
};

LibraryPackages::LibraryPackages(Runner runInBackground, FaceplateFiles& files)
    : state_(std::make_shared<State>()), run_(std::move(runInBackground)), files_(files) {}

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
        if (gone) files_.forget(juce::File(it->first));
        it = gone ? state_->cache.erase(it) : std::next(it);
    }

    // Answers every waiting reply from the cache, within the list's bound.
    auto answer = [state = state_, key, files] {
        juce::Array<juce::var> packages;
        std::size_t total = 2; // "[]"
        for (const PackageFile& f : files) {
            const auto it = state->cache.find(f.file.getFullPathName());
            if (it == state->cache.end() || it->second.package.isVoid()) continue;
            auto& cached = it->second;
            juce::var package = cached.package;
            std::size_t bytes = cached.bytes;
            if (total + bytes + 1 > kMaxListBytes) {
                package = withoutFaceplate(cached.package);
                bytes = jsonBytes(package);
                const bool fits = total + bytes + 1 <= kMaxListBytes;
                if (!cached.told)
                    juce::Logger::writeToLog("Orquilo: the package list is full; " + f.file.getFileName() +
                                             (fits ? " is listed without its faceplate" : " is left out"));
                cached.told = true;
                if (!fits) continue;
            }
            total += bytes + 1;
            packages.add(package);
        }
        const juce::var list(packages);
        for (Reply& r : std::exchange(state->waiting[key], {})) r(list);
    };

    std::vector<PackageFile> stale;
    for (const PackageFile& f : files) {
        const auto it = state_->cache.find(f.file.getFullPathName());
        if (it == state_->cache.end() || it->second.modified != f.modified) stale.push_back(f);
    }
    if (stale.empty()) return answer();

    run_([state = state_, stale = std::move(stale), post = std::move(post), answer = std::move(answer),
          &files = files_] {
        std::vector<State::Cached> read;
        for (const PackageFile& f : stale) {
            const juce::var package = readListedPackage(f.file, files);
            read.push_back({f.modified, package, package.isVoid() ? 0 : jsonBytes(package)});
        }
        post([state, stale, read = std::move(read), answer] {
            // Stored under the time taken before the read: a file changed
            // while it was read is read again by the next list.
            for (std::size_t i = 0; i < stale.size(); ++i) state->cache[stale[i].file.getFullPathName()] = read[i];
            answer();
        });
    });
}

} // namespace oq
