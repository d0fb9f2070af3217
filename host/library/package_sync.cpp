#include "host/library/package_sync.h"

#include "host/library/json_text.h"
#include "host/library/library_listing.h"
#include "host/library/library_names.h"
#include "host/library/package_path.h"
#include "host/library/sync_lock.h"
#include "host/library/sync_state.h"

#include "net/api_call.h"
#include "net/json_limits.h"
#include "package/identifiers.h"
#include "package/sha256.h"
#include "package/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace oqhost {

namespace {

bool isSet(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

// The account's package items, all pages; false when the run stops here
// (the report says why, or nothing when cancelled).
bool listPackages(oq::net::AuthManager& auth, std::atomic<bool>* cancel, SyncReport& report,
                  juce::Array<juce::var>& items, bool& complete) {
    LibraryListing listing(auth, "oq_plugin", cancel);
    complete = false;
    for (int page = 0; page < kPackageListingMaxPages; ++page) {
        if (isSet(cancel)) return false;
        const auto got = listing.fetch();
        if (got.status == 401) {
            if (auth.currentState() == oq::net::AuthManager::State::SignedIn)
                report.message = kSyncSignedIn;
            else
                report.signedOut = true;
            return false;
        }
        if (got.status == 0) {
            if (!isSet(cancel)) report.message = kSyncOffline;
            return false;
        }
        if (!got.valid) {
            report.message = "Couldn't list your plugins (" + juce::String(got.status) + ").";
            return false;
        }
        items.addArray(got.items);
        if (got.last()) {
            complete = true;
            return true;
        }
    }
    return true; // 20 full pages: go on, but remove nothing
}

// The "id" of a downloaded package's manifest; empty when the file is not a
// package the reader accepts or has no manifest.
juce::String manifestIdOf(const juce::File& file) {
    try {
        const auto bytes = oqcli::readManifest(file.getFullPathName().toStdString());
        if (!bytes) return {};
        const auto text =
            juce::String::fromUTF8(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()));
        return memberText(oq::net::parseBoundedJson(text), "id");
    } catch (const std::exception&) {
        return {};
    }
}

// The SHA-256 of a file as a synced package could be: a regular file within
// the sync's size bound. Empty when it is anything else.
juce::String contentHash(const juce::File& file) {
    juce::MemoryBlock bytes;
    if (readCheckedFile(file, kMaxSyncedPackageBytes, &bytes) != FileCheck::ok) return {};
    return oq::Sha256::hex(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
}

// Whether anything at all (a file, a folder, a link, even a dangling one)
// goes by this name.
bool isTaken(const juce::File& file) {
    struct stat info {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 || errno != ENOENT;
}

// Puts the finished download in place. Only the sync's own file is ever
// replaced; any other name must still be free when the move happens, so a
// file that appeared since the name was chosen is never overwritten.
bool moveInto(const juce::File& partial, const juce::File& target, bool replace) {
    const auto from = partial.getFullPathName().toRawUTF8();
    const auto to = target.getFullPathName().toRawUTF8();
    if (replace) return std::rename(from, to) == 0;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a new link fails on an existing name.
    return ::link(from, to) == 0 && ::unlink(from) == 0;
}

class PackageSync {
  public:
    PackageSync(oq::net::AuthManager& auth, const juce::File& folder, std::atomic<bool>* cancel,
                const SyncOptions& options, SyncReport& report)
        : auth_(auth), folder_(folder), cancel_(cancel), options_(options), report_(report),
          state_(SyncState::read(folder)) {
        options_.download.maxBytes = kMaxSyncedPackageBytes;
        if (options_.download.apiBase.isEmpty()) options_.download.apiBase = auth_.config.apiBase;
    }

    SyncPlan plan(const juce::Array<juce::var>& items) {
        std::map<std::string, RemotePlugin> held; // byte order of plugin ids
        for (const auto& item : items) {
            RemotePlugin p;
            if (!remotePluginFrom(item, p)) continue;
            auto [it, added] = held.try_emplace(p.pluginId.toStdString(), p);
            if (!added && compareVersionKeys(versionKey(p.version), versionKey(it->second.version)) > 0) it->second = p;
        }
        SyncPlan plan;
        std::set<juce::String> seen;
        for (const auto& [id, p] : held) {
            seen.insert(p.pluginId);
            const auto entry = state_.entry(p.pluginId);
            const auto file = state_.fileFor(p.pluginId);
            if (entry.isObject() && memberText(entry, "blob") == p.blobHash && file && file->existsAsFile())
                ++report_.unchanged;
            else
                plan.downloads.push_back(p);
        }
        for (const auto& id : state_.ids())
            if (seen.count(id) == 0) plan.removals.add(id);
        return plan;
    }

    // A package downloaded beside the library and checked, not yet in place.
    struct Fetched {
        juce::File partial;
        juce::String written; // its content hash; empty when the download failed
    };

    // Downloads and checks one package. Touches neither the state nor the
    // report, so several run at once. Any thread.
    Fetched fetch(const RemotePlugin& p) const {
        Fetched out;
        out.partial = folder_.getChildFile(partialDownloadName(p.pluginId));
        auto* body = new juce::DynamicObject();
        body->setProperty("blobHash", p.blobHash);
        body->setProperty("kind", "doc");
        oq::net::ApiCall call;
        call.method = "POST";
        call.path = "/api/library/stream-url";
        call.body = juce::var(body);
        call.timeoutMs = 60000;
        const auto answer = oq::net::callApi(auth_, call, {}, cancel_);
        if (!oq::net::isSuccess(answer.status)) return out;
        const auto url = memberText(oq::net::parseBoundedJson(answer.body), "url");
        if (url.isEmpty()) return out;

        juce::String error;
        if (oq::net::download(oq::net::apiUrl(auth_.config.apiBase, url, {}), out.partial, {}, cancel_, &error,
                              options_.download) &&
            out.partial.getSize() <= kMaxSyncedPackageBytes && manifestIdOf(out.partial) == p.pluginId)
            out.written = contentHash(out.partial);
        return out;
    }

    // Installs a fetched package under its name and records it; false when
    // its download failed or it could not be put in place. One at a time.
    bool place(const RemotePlugin& p, const Fetched& fetched) {
        const auto name = targetName(p);
        const auto target = folder_.getChildFile(name);
        const bool ok = fetched.written.isNotEmpty() && name.isNotEmpty() && target.getParentDirectory() == folder_ &&
                        moveInto(fetched.partial, target, isOwnUnchanged(p.pluginId, name));
        if (!ok) {
            fetched.partial.deleteFile();
            return false;
        }

        const bool hadEntry = state_.entry(p.pluginId).isObject();
        if (const auto old = state_.fileFor(p.pluginId); old && old->getFileName() != name)
            deleteIfUnchanged(p.pluginId, *old);
        state_.set(p.pluginId, name, p.blobHash, p.version, p.name, fetched.written);
        ++(hadEntry ? report_.updated : report_.added);
        return true;
    }

    void remove(const juce::StringArray& removals) {
        for (const auto& id : removals) {
            if (const auto file = state_.fileFor(id)) deleteIfUnchanged(id, *file);
            state_.remove(id);
            ++report_.removed;
        }
    }

    bool writeState() const { return state_.write(); }

  private:
    // Whether the file `name` is what the sync wrote for `pluginId` and
    // nobody changed since: the entry names it and records the hash the
    // file still has. Anything else in the folder is the user's.
    bool isOwnUnchanged(const juce::String& pluginId, const juce::String& name) const {
        const auto own = state_.fileFor(pluginId);
        const auto written = state_.writtenHash(pluginId);
        return own && own->getFileName() == name && written.isNotEmpty() &&
               contentHash(folder_.getChildFile(name)) == written;
    }

    // Deletes the entry's file when it is the sync's own, unchanged and
    // named by no other entry (a failed deletion is not reported).
    void deleteIfUnchanged(const juce::String& pluginId, const juce::File& file) const {
        if (!state_.namedByOther(file.getFileName(), pluginId) && isOwnUnchanged(pluginId, file.getFileName()))
            file.deleteFile();
    }

    // The synced file name, or the first of "-2", "-3"... before ".oq" that
    // is free: named by no other entry, and either nothing on disk or this
    // package's own unchanged file.
    juce::String targetName(const RemotePlugin& p) const {
        const auto base = syncedFileName(p.name, p.pluginId, p.version);
        const auto stem = base.dropLastCharacters(3);
        for (int n = 1; n < 1000; ++n) {
            const auto candidate = n == 1 ? base : stem + "-" + juce::String(n) + ".oq";
            if (state_.namedByOther(candidate, p.pluginId)) continue;
            if (!isTaken(folder_.getChildFile(candidate)) || isOwnUnchanged(p.pluginId, candidate)) return candidate;
        }
        return {};
    }

    oq::net::AuthManager& auth_;
    juce::File folder_;
    std::atomic<bool>* cancel_;
    SyncOptions options_;
    SyncReport& report_;
    SyncState state_;
};

// Downloads run ahead on a few threads, so that waits on the network and
// the disk overlap; packages are put in place one at a time in plan order
// (which of two colliding names gets "-2" never depends on which download
// ended first), and at most kSyncFetchAhead downloads wait to be placed.
void installAll(PackageSync& sync, const std::vector<RemotePlugin>& downloads, std::atomic<bool>* cancel,
                SyncReport& report) {
    const std::size_t count = downloads.size();
    std::vector<std::optional<PackageSync::Fetched>> fetched(count);
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t next = 0, placed = 0;
    bool stop = false;
    const auto fetchAhead = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || next >= count || next < placed + kSyncFetchAhead; });
                if (stop || next >= count) return;
                i = next++;
            }
            auto result = isSet(cancel) ? PackageSync::Fetched{} : sync.fetch(downloads[i]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                fetched[i] = std::move(result);
            }
            wake.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min<std::size_t>(kSyncDownloadThreads, count); ++w)
        workers.emplace_back(fetchAhead);
    for (std::size_t i = 0; i < count && !isSet(cancel); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return fetched[i].has_value(); });
        const auto result = std::move(*fetched[i]);
        fetched[i].reset();
        lock.unlock();
        if (isSet(cancel)) {
            result.partial.deleteFile();
            break;
        }
        if (!sync.place(downloads[i], result) && !isSet(cancel)) ++report.failed;
        lock.lock();
        ++placed;
        lock.unlock();
        wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
    for (auto& w : workers) w.join();
    // Downloads a cancel left unplaced.
    for (const auto& result : fetched)
        if (result) result->partial.deleteFile();
}

} // namespace

bool remotePluginFrom(const juce::var& item, RemotePlugin& out) {
    const auto block = itemMetadata(item).getProperty("oq_plugin", {});
    RemotePlugin p;
    p.pluginId = memberText(block, "plugin_id");
    p.version = memberText(block, "version");
    p.name = memberText(block, "name");
    if (p.name.isEmpty()) p.name = p.pluginId;
    p.kind = memberText(block, "kind");
    p.hash = memberText(block, "hash");
    p.blobHash = memberText(item, "blobHash");
    p.itemId = memberText(item, "id");
    // The id names files and is compared with the package's manifest: only
    // a real package id may do either.
    if (!oq::matchesPluginId(p.pluginId.toStdString()) || p.blobHash.isEmpty()) return false;
    out = std::move(p);
    return true;
}

SyncReport syncMyPlugins(const juce::File& pluginsFolder, std::atomic<bool>* cancel) {
    return syncMyPlugins(oq::net::AuthManager::get(), pluginsFolder, cancel, SyncOptions{});
}

SyncReport syncMyPlugins(oq::net::AuthManager& auth, const juce::File& pluginsFolder, std::atomic<bool>* cancel,
                         const SyncOptions& options) {
    SyncReport report;
    juce::Array<juce::var> items;
    bool complete = false;
    if (!listPackages(auth, cancel, report, items, complete) || isSet(cancel)) return report;

    if (pluginsFolder.createDirectory().failed()) {
        report.message = kSyncFolderUnwritable;
        return report;
    }
    SyncLock lock(pluginsFolder, options.lockWaitMs, cancel);
    switch (lock.outcome()) {
    case SyncLock::Outcome::held:
        break;
    case SyncLock::Outcome::cancelled:
        return report;
    case SyncLock::Outcome::busy:
        report.message = kSyncBusy;
        return report;
    case SyncLock::Outcome::unusable:
        report.message = kSyncFolderUnwritable;
        return report;
    }

    PackageSync sync(auth, pluginsFolder, cancel, options, report);
    const auto plan = sync.plan(items);
    installAll(sync, plan.downloads, cancel, report);
    if (!isSet(cancel) && complete) sync.remove(plan.removals);
    if (!sync.writeState()) report.message = kSyncFolderUnwritable;
    return report;
}

} // namespace oqhost
