// The audio library refresh of a sync run: pages through the user's whole
// account library (at most 50 pages of 100) and brings the audio index up to
// date in one transaction: items upserted, and after a complete listing the
// rows the account no longer lists removed unless their audio was downloaded.
// A failed, cancelled or refused listing leaves the index as it was.
//
// Threads: the sync thread; blocks on the network and the index's lock.
#pragma once

#include "host/library/audio_index.h"

#include "net/auth_manager.h"

#include <atomic>

namespace oqhost {

inline constexpr const char* kAudioIndexClosed = "The audio index could not be opened.";
inline constexpr const char* kAudioOffline = "Offline: showing the audio already on this computer.";
inline constexpr const char* kAudioIndexWriteFailed = "The audio index could not be updated.";
inline constexpr int kAudioListingMaxPages = 50;

// Runs one refresh; answers the sentence for the user, empty on success or
// when cancelled.
juce::String refreshAudioLibrary(oq::net::AuthManager& auth, AudioIndex& index, std::atomic<bool>* cancel);

} // namespace oqhost
