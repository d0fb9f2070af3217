#include "host/library/library_scan_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace oqhost {

std::string LibraryScanCache::listingOf(const juce::File& folder) {
    std::vector<std::string> rows;
    const std::string dir = folder.getFullPathName().toStdString();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The same case-insensitive ending the scan itself lists.
            if (!juce::String(name).endsWithIgnoreCase(".oq")) continue;
            struct stat info {};
            if (::stat((dir + "/" + name).c_str(), &info) != 0) continue;
            rows.push_back(name + '\0' + std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) +
                           '.' + std::to_string(info.st_mtim.tv_nsec) + ':' + std::to_string(info.st_ino) + ':' +
                           std::to_string(info.st_mode));
        }
        ::closedir(d);
    }
    std::sort(rows.begin(), rows.end());
    std::string listing;
    for (const std::string& r : rows) listing += r + '\n';
    return listing;
}

std::vector<LibraryItem> LibraryScanCache::scan(const juce::File& folder, bool instrument) {
    std::string listing = listingOf(folder);
    if (valid_ && instrument == instrument_ && folder == folder_ && listing == listing_) return items_;
    items_ = scanPackages(folder, instrument);
    ++scans_;
    // The listing taken before the scan: a change during the scan makes the
    // next call scan again rather than keep a stale answer.
    listing_ = std::move(listing);
    folder_ = folder;
    instrument_ = instrument;
    valid_ = true;
    return items_;
}

} // namespace oqhost
