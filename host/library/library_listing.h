// Pages of the user's account library listing ("GET /api/library"), 100
// items at a time, following the service's cursors (the last item's
// "createdAt" and "id"). Shared by the package sync and the audio refresh.
//
// A 2xx answer counts only when its body is a JSON object with an "items"
// array: anything else (a captive portal's page, a proxy's error) is a
// failed page, never an empty and therefore complete listing.
//
// Threads: a worker thread; `fetch` blocks on the network.
#pragma once

#include "net/api_call.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace oqhost {

inline constexpr int kListingPageLimit = 100;

struct ListingPage {
    int status = 0;     // 0: nothing answered (offline, time-out, cancelled)
    bool valid = false; // a 2xx answer with an "items" array
    juce::Array<juce::var> items;

    // The listing ends with this page: it held fewer than a full page.
    bool last() const { return items.size() < kListingPageLimit; }
};

class LibraryListing {
  public:
    // `tag` filters the listing (empty: every item).
    LibraryListing(oq::net::AuthManager& auth, juce::String tag, std::atomic<bool>* cancel);

    // Asks for the next page and moves the cursors past it.
    ListingPage fetch();

  private:
    oq::net::AuthManager& auth_;
    juce::String tag_;
    std::atomic<bool>* cancel_;
    juce::String afterCreatedAt_;
    juce::String afterId_;
};

// An item's "metadataJson": an object as it stands, a text parsed as JSON
// (void when it is not).
juce::var itemMetadata(const juce::var& item);

// The items of a listing body; false when the body is not a JSON object with
// an "items" array.
bool parseListingItems(const juce::String& body, juce::Array<juce::var>& items);

} // namespace oqhost
