/*
 * Collects the audio items of all listing pages in memory and hands them to the index in a single
 * write. Any early return therefore happens before the index is touched.
 */
#include "host/library/audio_refresh.h"

#include "host/library/library_listing.h"

namespace oqhost {

juce::String refreshAudioLibrary(oq::net::AuthManager& auth, AudioIndex& index, std::atomic<bool>* cancel) {
    if (!index.isOpen()) return kAudioIndexClosed;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    LibraryListing listing(auth, {}, cancel);
    std::vector<AudioItem> records;
    std::vector<juce::String> seen;
    bool complete = false;
    for (int page = 0; page < kAudioListingMaxPages && !complete; ++page) {
        if (cancelled()) return {};
        const auto got = listing.fetch();
        // Status 0 also results from a cancelled request, so the flag decides between silence and
        // the offline sentence.
        if (got.status == 0) return cancelled() ? juce::String() : juce::String(kAudioOffline);
        if (!got.valid) return "Couldn't list your audio (" + juce::String(got.status) + ").";
        for (const auto& item : got.items) {
            AudioItem a;
            if (audioItemFrom(item, a)) {
                seen.push_back(a.id);
                records.push_back(std::move(a));
            }
        }
        complete = got.last();
    }
    if (cancelled()) return {};
    if (records.empty() && !complete) return {};
    // Reaching the page limit leaves `complete` false; pruning then would delete rows listed on
    // unread pages.
    if (!index.applyRefresh(records, complete ? &seen : nullptr)) return kAudioIndexWriteFailed;
    return {};
}

} // namespace oqhost
