// The last scan of the "Plugins" folder, reused while the folder's listing is
// unchanged. The page asks for the library on every search refresh, and a
// scan unpacks every package's manifest on the message thread; listing the
// folder costs one stat per file.
//
// The listing compared is every "*.oq" file directly in the folder with its
// name, size, modification time (nanoseconds) and inode, so a package
// replaced by a rename is seen even at the same size within the same second.
// Message thread (one cache per editor).
#pragma once

#include <string>
#include <vector>

#include "host/library/library.h"

namespace oqhost {

class LibraryScanCache {
  public:
    // The packages of one kind in `folder`, as scanPackages gives them.
    std::vector<LibraryItem> scan(const juce::File& folder, bool instrument);
    // How many times scan really read the packages (for the tests).
    int scansMade() const { return scans_; }

  private:
    static std::string listingOf(const juce::File& folder);

    bool valid_ = false;
    bool instrument_ = false;
    juce::File folder_;
    std::string listing_;
    std::vector<LibraryItem> items_;
    int scans_ = 0;
};

} // namespace oqhost
