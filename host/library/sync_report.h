// The result of one sync run: what the package sync did and at most one
// sentence of its own and one of the audio refresh, for the host editor's
// account line and for slot load requests waiting on the run.
//
// A plain value, copied between threads.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

inline constexpr const char* kSyncSignedIn = "Orquilo didn't accept your sign-in. Sign out and sign in again.";
inline constexpr const char* kSyncOffline = "Couldn't reach Orquilo. Your plugins will sync when you're online.";
inline constexpr const char* kSyncBusy = "Another Orquilo plugin is syncing your plugins.";
inline constexpr const char* kSyncFolderUnwritable = "Couldn't write to the Orquilo library folder.";

struct SyncReport {
    int added = 0;     // installed, with no entry in the sync state before
    int updated = 0;   // installed over an entry (new blob, or its file was gone)
    int removed = 0;   // entries removed with their files: the package left the account
    int unchanged = 0; // listed with the same blob, file present
    int failed = 0;    // download, check or installation failed
    bool signedOut = false;
    juce::String message;      // the package sync's sentence when it stopped early
    juce::String audioMessage; // the audio refresh's sentence

    // The one line the host editor shows (neither `unchanged` nor
    // `audioMessage` is part of it).
    juce::String summary() const;
};

} // namespace oqhost
