/*
 * A key is in `held_` while its Turn lives: take() inserts it, and the Turn's destructor erases it
 * through release().
 */
#include "keyed_turns.h"

namespace oq {

// Clearing the source's owner leaves one Turn to release the key.
KeyedTurns::Turn::Turn(Turn&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
    other.owner_ = nullptr;
}

KeyedTurns::Turn::~Turn() {
    if (owner_ != nullptr) owner_->release(key_);
}

KeyedTurns::Turn KeyedTurns::take(const std::string& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    freed_.wait(lock, [&] { return held_.count(key) == 0; });
    --waiting_;
    held_.insert(key);
    return Turn(*this, key);
}

int KeyedTurns::waiting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

void KeyedTurns::release(const std::string& key) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(key);
    }
    // Waiters for all keys share one condition, so waking just one could pick a job whose own key
    // is still held.
    freed_.notify_all();
}

KeyedTurns& previewFileTurns() {
    static KeyedTurns turns;
    return turns;
}

KeyedTurns& preparationTurns() {
    static KeyedTurns turns;
    return turns;
}

} // namespace oq
