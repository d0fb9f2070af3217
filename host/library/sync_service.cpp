/*
 * Runs the package sync and then the audio refresh on a background thread, one run at a time, and
 * hands the report to listeners. start launches run, which stores the report, clears running_ and
 * passes a call to deliver to post_; the last removeUser or the destructor cancels and joins. The
 * listener map has no lock, so addListener, removeListener and deliver must share one thread.
 */
#include "host/library/sync_service.h"

#include "host/library/audio_refresh.h"
#include "host/library/library.h"

#include <juce_events/juce_events.h>

namespace oqhost {

namespace {

void postToMessageThread(std::function<void()> fn) {
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent()) return;
    juce::MessageManager::callAsync(std::move(fn));
}

} // namespace

SyncService::SyncService(oq::net::AuthManager& auth, juce::File pluginsFolder, std::function<AudioIndex*()> index,
                         Poster post, SyncOptions options)
    : auth_(auth), pluginsFolder_(std::move(pluginsFolder)), index_(std::move(index)), post_(std::move(post)),
      options_(std::move(options)) {}

SyncService::~SyncService() {
    // Expires the weak pointer inside a report already posted, so that it does nothing if it runs
    // after destruction.
    alive_.reset();
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
}

SyncService& SyncService::get() {
    static SyncService instance(
        oq::net::AuthManager::get(), pluginsFolder(), [] { return &AudioIndex::get(); }, postToMessageThread);
    return instance;
}

void SyncService::addUser() {
    ++users_;
}

void SyncService::removeUser() {
    if (--users_ > 0) return;
    users_ = 0;
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
    // Cleared only after the join; left set, it would stop the next run at its start.
    cancel_.store(false);
}

void SyncService::start(int minIntervalMs) {
    if (running_.load() || users_ <= 0) return;
    // The unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 it gives 32
    // ms.
    if (minIntervalMs > 0 && hasFinished_ &&
        juce::Time::getMillisecondCounter() - lastFinishedMs_ < static_cast<uint32_t>(minIntervalMs))
        return;
    // A finished run leaves its thread joinable, and assigning over a joinable std::thread calls
    // std::terminate.
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    thread_ = std::thread([this] { run(); });
}

int SyncService::addListener(Listener listener) {
    const int id = nextListenerId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void SyncService::removeListener(int id) {
    listeners_.erase(id);
}

SyncReport SyncService::lastReport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

void SyncService::run() {
    auto report = syncMyPlugins(auth_, pluginsFolder_, &cancel_, options_);
    // A package sync that stopped with a message (offline, lock busy) is
    // still followed by the refresh; a signed-out one is not.
    if (!report.signedOut && !cancel_.load()) {
        auto* index = index_ ? index_() : nullptr;
        report.audioMessage =
            index != nullptr ? refreshAudioLibrary(auth_, *index, &cancel_) : juce::String(kAudioIndexClosed);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = report;
    }
    running_.store(false);
    // A cancelled run keeps its report in last_ but reaches no listener and does not start the
    // minimum interval.
    if (cancel_.load() || !post_) return;
    post_([alive = std::weak_ptr<SyncService*>(alive_), report] {
        if (const auto self = alive.lock()) (*self)->deliver(report);
    });
}

void SyncService::deliver(const SyncReport& report) {
    lastFinishedMs_ = juce::Time::getMillisecondCounter();
    hasFinished_ = true;
    // A copy is walked because a listener may add or remove listeners; the lookup in the live map
    // skips one removed earlier in this round.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listeners_.count(id) != 0) listener(report);
}

} // namespace oqhost
