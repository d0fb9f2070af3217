// The download of one audio item of the account library into the library's
// "Audio" folder, on a worker thread of its own.
//
// The worker works on its copy of the item: a twin already on this computer
// (same blob hash) is taken without any request; otherwise the account
// service is asked for a download address ("POST /api/library/mint-url"),
// the file is downloaded, recorded in the audio index and its DAW copy
// prepared. The result (the file, or a sentence for the user) reaches the
// message thread through the poster; a cancelled worker posts nothing, and a
// result that arrives after the downloader is gone does nothing.
//
// Threads: AudioDownloader's members on the message thread; the worker
// touches only its item, the index (locked by itself), the network and the
// file system.
#pragma once

#include "host/library/audio_index.h"
#include "host/library/audio_item.h"

#include "net/api_call.h"
#include "net/download.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace oqhost {

inline constexpr const char* kDownloadTooMany = "Too many downloads in a row. Try again in a few minutes.";
inline constexpr const char* kDownloadSignIn = "Sign in to download this audio.";
inline constexpr const char* kDownloadOffline = "Offline: this audio isn't on this computer yet.";
inline constexpr const char* kMintUrlPath = "/api/library/mint-url";
inline constexpr int kMintUrlTimeoutMs = 60000;
// Rows of the index looked at for a twin of the same blob.
inline constexpr int kTwinCandidates = 5;

struct AudioDownloadResult {
    juce::String id;    // the item's id
    juce::File file;    // the local file; empty on failure
    juce::String error; // the sentence for the user on failure
};

// What the worker works with. `mint` sends the address request; by default
// oq::net::callApi with `auth` (tests watch or replace it).
struct AudioDownloadContext {
    using Mint = std::function<oq::net::Response(const oq::net::ApiCall&, std::atomic<bool>* cancel)>;

    oq::net::AuthManager* auth = nullptr;
    AudioIndex* index = nullptr;
    juce::File audioFolder; // "Audio" in the library root
    Mint mint;
    oq::net::DownloadOptions download; // apiBase empty: the sign-in configuration's
};

// The sentence for an answer of the address request, or "" when it is a 2xx
// answer with a download address (`url`, empty when missing).
juce::String mintUrlError(const oq::net::Response& response, const juce::String& url);

// The worker's whole job, synchronous: any thread but the message thread.
AudioDownloadResult downloadAudioItem(const AudioItem& item, const AudioDownloadContext& context,
                                      std::atomic<bool>* cancel);

class AudioDownloader {
  public:
    using Poster = std::function<void(std::function<void()>)>;
    using Finished = std::function<void(const AudioDownloadResult&)>;

    // `finished` runs on the message thread (through `post`) after the id
    // being downloaded has been cleared.
    AudioDownloader(AudioDownloadContext context, Poster post, Finished finished);
    // Cancels a running download and waits for its worker; nothing is posted
    // afterwards and no file is left behind.
    ~AudioDownloader();
    AudioDownloader(const AudioDownloader&) = delete;
    AudioDownloader& operator=(const AudioDownloader&) = delete;

    // Starts downloading a copy of `item`; false, and nothing happens, while
    // another download runs.
    bool start(const AudioItem& item);
    // The id of the item being downloaded; empty when none.
    const juce::String& downloadingId() const { return downloadingId_; }
    bool isDownloading() const { return downloadingId_.isNotEmpty(); }

  private:
    void complete(const AudioDownloadResult& result);

    AudioDownloadContext context_;
    Poster post_;
    Finished finished_;
    juce::String downloadingId_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
    // Posted completions hold a weak copy, so a late one does nothing.
    std::shared_ptr<AudioDownloader*> alive_ = std::make_shared<AudioDownloader*>(this);
};

} // namespace oqhost
