/*
 * Keeps bodies in a map under random references, with totalBytes_ as the running sum of their
 * UTF-8 sizes. Both park and take sweep out expired entries under the lock before using the map,
 * and each insertion or removal adjusts the sum in the same locked section.
 */
#include "parked_bodies.h"

#include "net/random_hex.h"

namespace oq {

ParkedBodies::ParkedBodies(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return juce::Time::currentTimeMillis(); })) {}

ParkedBodies& ParkedBodies::shared() {
    static ParkedBodies store;
    return store;
}

// The caller holds mutex_. An entry aged exactly kMaxAgeMs stays; one millisecond more and it
// goes.
void ParkedBodies::sweepLocked(std::int64_t now) {
    for (auto it = bodies_.begin(); it != bodies_.end();) {
        if (now - it->second.parkedAt > kMaxAgeMs) {
            totalBytes_ -= it->second.bytes;
            it = bodies_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<juce::String> ParkedBodies::park(juce::String body) {
    const auto bytes = body.getNumBytesAsUTF8();
    if (bytes > kMaxBodyBytes) return std::nullopt;
    const juce::String reference(oq::net::randomHex(16));
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    sweepLocked(now);
    // Tested after the sweep, so expired bodies don't count against the limit.
    if (totalBytes_ + bytes > kMaxTotalBytes) return std::nullopt;
    bodies_[reference] = Entry{std::move(body), bytes, now};
    totalBytes_ += bytes;
    return reference;
}

std::optional<juce::String> ParkedBodies::take(const juce::String& reference) {
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    sweepLocked(now);
    const auto it = bodies_.find(reference);
    if (it == bodies_.end()) return std::nullopt;
    // The body is moved out before erase destroys its entry; the stored byte count is still valid
    // after the move.
    auto body = std::move(it->second.body);
    totalBytes_ -= it->second.bytes;
    bodies_.erase(it);
    return body;
}

int ParkedBodies::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(bodies_.size());
}

std::size_t ParkedBodies::totalBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalBytes_;
}

} // namespace oq
