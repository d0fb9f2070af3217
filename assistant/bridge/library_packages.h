// The packages in the user's library as the assistant's page lists them
// (plugins_local): every "*.oq" file directly in the library's "Plugins"
// folder, read with the package readers the instrument and the effect use
// (packages/), for the page's list and its faceplate previews.
//
// Reading zips takes time, so it never happens on the message thread: a
// list whose files are all known (same path, same modification time) is
// answered at once from the cache; otherwise the new and changed files are
// read in a job, and the list is answered when it is done. Lists asked for
// while a read is under way are answered with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "packages/package_documents.h"

namespace oq {

// An entry larger than this reads as empty.
inline constexpr std::uint64_t kMaxListedEntryBytes = 8 * 1024 * 1024;
// The images and fonts a listed package carries (its answer stays bounded
// however large its faceplate is); the package is listed all the same.
inline constexpr oq::packages::AssetBounds kListedAssetBounds{2 * 1024 * 1024, 16 * 1024 * 1024};

// One package file as the page receives it: {id, version, name, kind,
// description, parameters} from its manifest (null where missing), presets,
// and layout and skin when the package has them. Void when the file is no
// package archive or its manifest is not a JSON object. Any thread.
juce::var readListedPackage(const juce::File& file);

class LibraryPackages {
  public:
    using Reply = std::function<void(juce::var)>;
    // Runs a function later on another thread; on the message thread.
    using Runner = std::function<void(std::function<void()>)>;
    using Poster = std::function<void(std::function<void()>)>;

    // Reads run through `runInBackground`.
    explicit LibraryPackages(Runner runInBackground);

    // Answers `reply` with the array of the packages in `folder`, in the
    // order the folder lists them: at once when every file is in the cache
    // unchanged, otherwise after a read; results of a read reach the message
    // thread through `post`. Message thread.
    void list(const juce::File& folder, Reply reply, Poster post);

  private:
    struct State;
    std::shared_ptr<State> state_;
    Runner run_;
};

} // namespace oq
