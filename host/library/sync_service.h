// Runs sync runs in the background, one at a time per process, for every
// instrument (or effect) instance in it: the package sync, then the audio
// library refresh. Keeps the last run's report and tells registered
// listeners about each finished run on the message thread.
//
// Users (open host editors, slot load requests waiting for a run) register;
// when the last one leaves, a run in progress is cancelled and joined. Every
// wait of a run (requests, their back-offs, the sync lock, downloads and
// their probe) watches the cancel flag, so that join is short. A token
// refresh inside a request keeps the sign-in manager's own time-outs.
//
// Threads: everything on the message thread except isRunning and lastReport
// (any thread) and the run itself (its own thread). `get()` is the process's
// service; tests build their own with their own sign-in manager, folder,
// index and message-thread poster.
#pragma once

#include "host/library/audio_index.h"
#include "host/library/package_sync.h"
#include "host/library/sync_report.h"

#include "net/auth_manager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace oqhost {

class SyncService {
  public:
    // Runs a function on the message thread later (or drops it when there is
    // no message thread any more).
    using Poster = std::function<void(std::function<void()>)>;
    using Listener = std::function<void(const SyncReport&)>;

    // `index` is asked for the audio index when a refresh needs it (null: none).
    SyncService(oq::net::AuthManager& auth, juce::File pluginsFolder, std::function<AudioIndex*()> index, Poster post,
                SyncOptions options = {});
    // Cancels and joins a run still going (a user that never left).
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    static SyncService& get();

    void addUser();
    void removeUser();
    // Starts a run unless one is running, nobody uses the service, or the
    // last delivered run finished less than `minIntervalMs` ago (0: no limit).
    void start(int minIntervalMs);

    int addListener(Listener listener);
    void removeListener(int id);

    bool isRunning() const { return running_.load(); }
    SyncReport lastReport() const;

  private:
    void run();
    void deliver(const SyncReport& report);

    oq::net::AuthManager& auth_;
    juce::File pluginsFolder_;
    std::function<AudioIndex*()> index_;
    Poster post_;
    SyncOptions options_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    SyncReport last_; // under mutex_
    uint32_t lastFinishedMs_ = 0;
    bool hasFinished_ = false;
    int users_ = 0;
    int nextListenerId_ = 1;
    std::map<int, Listener> listeners_;
    // Posted notifications hold a weak copy: one arriving after the service
    // is gone does nothing.
    std::shared_ptr<SyncService*> alive_ = std::make_shared<SyncService*>(this);
};

} // namespace oqhost
