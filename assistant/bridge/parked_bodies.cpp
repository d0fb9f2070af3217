#include "parked_bodies.h"

#include "webview/random_hex.h"

namespace oq {

ParkedBodies::ParkedBodies(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return juce::Time::currentTimeMillis(); })) {}

ParkedBodies& ParkedBodies::shared() {
    static ParkedBodies store;
    return store;
}

juce::String ParkedBodies::park(juce::String body) {
    const juce::String reference(oq::webview::randomHex(16));
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = bodies_.begin(); it != bodies_.end();)
        it = now - it->second.parkedAt > kMaxAgeMs ? bodies_.erase(it) : std::next(it);
    bodies_[reference] = Entry{std::move(body), now};
    return reference;
}

std::optional<juce::String> ParkedBodies::take(const juce::String& reference) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = bodies_.find(reference);
    if (it == bodies_.end()) return std::nullopt;
    auto body = std::move(it->second.body);
    bodies_.erase(it);
    return body;
}

int ParkedBodies::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(bodies_.size());
}

} // namespace oq
