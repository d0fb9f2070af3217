#include "file_chooser.h"

#include "bridge.h"

namespace oq {

namespace {

class PlatformChooser final : public OpenChooser {
  public:
    explicit PlatformChooser(const ChooserRequest& r) : chooser(r.title, r.start, r.patterns) {}
    // JUCE drops the callback when the chooser is destroyed first.
    juce::FileChooser chooser;
};

} // namespace

std::unique_ptr<OpenChooser> openPlatformChooser(const ChooserRequest& request, ChooserDone done) {
    auto open = std::make_unique<PlatformChooser>(request);
    open->chooser.launchAsync(request.flags,
                              [done = std::move(done)](const juce::FileChooser& c) { done(c.getResults()); });
    return open;
}

void Bridge::openChooser(const ChooserRequest& request, ChooserDone done) {
    // The earlier chooser closes first: its call is never answered.
    chooser.reset();
    if (services_.openChooser)
        chooser = services_.openChooser(request, std::move(done));
    else
        chooser = openPlatformChooser(request, std::move(done));
}

} // namespace oq
