// The package sync: brings the library's "Plugins" folder in line with the
// packages of the user's account library (items tagged "oq_plugin").
//
// It lists the account's packages (before taking any lock), takes the sync
// lock, downloads packages that are new or changed, checks each download (at
// most 16 MiB, a zip whose manifest id is the listed plugin id), installs it
// under its synced file name by an atomic rename, deletes the files of
// packages that left the account (only after a complete listing, and only
// files its state file names, unchanged since it wrote them) and rewrites
// the sync state file.
//
// Everything from the service is outside input: plugin ids must match the
// package id pattern (an id like "../x" is skipped), every file name is one
// component inside "Plugins", and a 2xx listing that is not a JSON object
// with an "items" array fails the run instead of reading as an empty account.
// The folder is the user's too: a file the sync did not write, or wrote and
// the user has changed since (its content hash differs from the one the
// state records), is never replaced or deleted. A name taken by such a file,
// or by another package's file, gets the next free "-2", "-3" before ".oq";
// a file another entry names is never deleted.
//
// Threads: the sync thread, which runs downloads on up to
// kSyncDownloadThreads threads of its own; blocks on the network and the lock.
#pragma once

#include "host/library/sync_report.h"

#include "net/auth_manager.h"
#include "net/download.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace oqhost {

inline constexpr int64_t kMaxSyncedPackageBytes = 16LL << 20;
inline constexpr int kPackageListingMaxPages = 20;
// Packages downloaded at once, and how far downloads may run ahead of the
// packages put in place.
inline constexpr int kSyncDownloadThreads = 4;
inline constexpr std::size_t kSyncFetchAhead = 8;

// One package of the account, from a listed item and its "oq_plugin" block.
struct RemotePlugin {
    juce::String pluginId;
    juce::String version;
    juce::String name; // the plugin id when the block has none
    juce::String kind;
    juce::String hash;
    juce::String blobHash;
    juce::String itemId;
};

struct SyncPlan {
    std::vector<RemotePlugin> downloads; // by plugin id, byte order
    juce::StringArray removals;          // in the state file's order
};

struct SyncOptions {
    int lockWaitMs = 60000;
    // Downloads: the size limit is always kMaxSyncedPackageBytes; the API
    // base defaults to the sign-in manager's.
    oq::net::DownloadOptions download;
};

// The package a listed item describes; false when it has no usable plugin id
// (missing, or not a package id) or no blob hash.
bool remotePluginFrom(const juce::var& item, RemotePlugin& out);

// The sync with the process's sign-in manager.
SyncReport syncMyPlugins(const juce::File& pluginsFolder, std::atomic<bool>* cancel);
SyncReport syncMyPlugins(oq::net::AuthManager& auth, const juce::File& pluginsFolder, std::atomic<bool>* cancel,
                         const SyncOptions& options);

} // namespace oqhost
