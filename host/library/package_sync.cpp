#include "host/library/package_sync.h"

#include "host/library/json_text.h"
#include "host/library/library_listing.h"
#include "host/library/library_names.h"
#include "host/library/sync_lock.h"
#include "host/library/sync_state.h"

#include "net/api_call.h"
#include "net/json_limits.h"
#include "package/identifiers.h"
#include "package/unzip.h"

#include <cstdio>
#include <map>
#include <set>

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

    // Downloads, checks and installs one package; false when it failed.
    bool install(const RemotePlugin& p) {
        auto* body = new juce::DynamicObject();
        body->setProperty("blobHash", p.blobHash);
        body->setProperty("kind", "doc");
        oq::net::ApiCall call;
        call.method = "POST";
        call.path = "/api/library/stream-url";
        call.body = juce::var(body);
        call.timeoutMs = 60000;
        const auto answer = oq::net::callApi(auth_, call, {}, cancel_);
        if (!oq::net::isSuccess(answer.status)) return false;
        const auto url = memberText(oq::net::parseBoundedJson(answer.body), "url");
        if (url.isEmpty()) return false;

        const auto partial = folder_.getChildFile(partialDownloadName(p.pluginId));
        juce::String error;
        bool ok = oq::net::download(oq::net::apiUrl(auth_.config.apiBase, url, {}), partial, {}, cancel_, &error,
                                    options_.download) &&
                  partial.getSize() <= kMaxSyncedPackageBytes && manifestIdOf(partial) == p.pluginId;

        const auto name = targetName(p);
        const auto target = folder_.getChildFile(name);
        ok = ok && name.isNotEmpty() && target.getParentDirectory() == folder_ &&
             std::rename(partial.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
        if (!ok) {
            partial.deleteFile();
            return false;
        }

        const bool hadEntry = state_.entry(p.pluginId).isObject();
        if (const auto old = state_.fileFor(p.pluginId);
            old && old->getFileName() != name && !state_.namedByOther(old->getFileName(), p.pluginId))
            old->deleteFile();
        state_.set(p.pluginId, name, p.blobHash, p.version, p.name);
        ++(hadEntry ? report_.updated : report_.added);
        return true;
    }

    void remove(const juce::StringArray& removals) {
        for (const auto& id : removals) {
            const auto file = state_.fileFor(id);
            state_.remove(id);
            if (file && !state_.namedByOther(file->getFileName(), {}))
                file->deleteFile(); // a failed deletion is not reported
            ++report_.removed;
        }
    }

    bool writeState() const { return state_.write(); }

  private:
    // The synced file name, made unique when another entry already names it:
    // "-2", "-3"... before ".oq", skipping files that are there already.
    juce::String targetName(const RemotePlugin& p) const {
        const auto base = syncedFileName(p.name, p.pluginId, p.version);
        if (!state_.namedByOther(base, p.pluginId)) return base;
        const auto own = state_.fileFor(p.pluginId);
        const auto stem = base.dropLastCharacters(3);
        for (int n = 2; n < 1000; ++n) {
            const auto candidate = stem + "-" + juce::String(n) + ".oq";
            if (!state_.namedByOther(candidate, p.pluginId) &&
                ((own && own->getFileName() == candidate) || !folder_.getChildFile(candidate).exists()))
                return candidate;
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
    bool cancelled = false;
    for (const auto& p : plan.downloads) {
        if (isSet(cancel)) {
            cancelled = true;
            break;
        }
        if (!sync.install(p) && !isSet(cancel)) ++report.failed;
    }
    if (!cancelled && !isSet(cancel) && complete) sync.remove(plan.removals);
    if (!sync.writeState()) report.message = kSyncFolderUnwritable;
    return report;
}

} // namespace oqhost
