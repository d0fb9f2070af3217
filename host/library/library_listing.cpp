/*
 * Walks the account's library listing page by page. Each fetch builds a query from the tag and the
 * stored cursors, calls the service and checks the body. Only a valid page with items moves the
 * cursors, so a fetch after a failure asks for the same page again.
 */
#include "host/library/library_listing.h"

#include "host/library/json_text.h"
#include "net/json_limits.h"

namespace oqhost {

juce::var itemMetadata(const juce::var& item) {
    const auto md = item.getProperty("metadataJson", {});
    return md.isString() ? oq::net::parseBoundedJson(md.toString()) : md;
}

bool parseListingItems(const juce::String& body, juce::Array<juce::var>& items) {
    const auto parsed = oq::net::parseBoundedJson(body);
    if (!parsed.isObject()) return false;
    // The pointer is null for a missing or non-array member. Otherwise it points into parsed, so
    // the items are copied out before parsed goes away.
    const auto* list = parsed.getProperty("items", {}).getArray();
    if (list == nullptr) return false;
    items = *list;
    return true;
}

LibraryListing::LibraryListing(oq::net::AuthManager& auth, juce::String tag, std::atomic<bool>* cancel)
    : auth_(auth), tag_(std::move(tag)), cancel_(cancel) {}

ListingPage LibraryListing::fetch() {
    auto* query = new juce::DynamicObject();
    if (tag_.isNotEmpty()) query->setProperty("tag", tag_);
    query->setProperty("pageLimit", kListingPageLimit);
    // Empty on the first call, which therefore asks from the start of the listing.
    if (afterId_.isNotEmpty()) {
        query->setProperty("afterCreatedAt", afterCreatedAt_);
        query->setProperty("afterId", afterId_);
    }
    oq::net::ApiCall call;
    call.method = "GET";
    call.path = "/api/library";
    call.query = juce::var(query);
    call.timeoutMs = 60000;

    ListingPage page;
    const auto response = oq::net::callApi(auth_, call, {}, cancel_);
    page.status = response.status;
    if (!oq::net::isSuccess(response.status)) return page;
    page.valid = parseListingItems(response.body, page.items);
    // With 250 items the pages hold 100, 100 and 50; each page's final item becomes the cursor for
    // the next request.
    if (page.valid && !page.items.isEmpty()) {
        const auto& tail = page.items.getReference(page.items.size() - 1);
        afterCreatedAt_ = memberText(tail, "createdAt");
        afterId_ = memberText(tail, "id");
    }
    return page;
}

} // namespace oqhost
