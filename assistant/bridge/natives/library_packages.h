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
//
// A faceplate's pictures and fonts never ride in the list: each is an
// address the page fetches when it draws the faceplate (faceplate_files.h),
// so the page polls a list of a few kilobytes however large the pictures,
// and nothing of them is kept in memory. The whole list is bounded too, well
// within what the window's transport carries: a package that would take it
// past kMaxListBytes is listed without its faceplate (layout and skin), or
// left out when even that does not fit, and the log says so once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "faceplate_files.h"
#include "packages/package_documents.h"

namespace oq {

// An entry larger than this reads as empty (an image or font: its data
// address with nothing after the comma).
inline constexpr std::uint64_t kMaxListedEntryBytes = 8 * 1024 * 1024;
// The most a list's JSON text may take.
inline constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

// One package file as the page receives it: {id, version, name, kind,
// description, parameters} from its manifest (null where missing), presets,
// and layout and skin when the package has them; the skin's images and fonts
// are addresses from `files`. Void when the file is no package archive or
// its manifest is not a JSON object. Any thread.
juce::var readListedPackage(const juce::File& file, FaceplateFiles& files);

class LibraryPackages {
  public:
    using Reply = std::function<void(juce::var)>;
    // Runs a function later on another thread; on the message thread.
    using Runner = std::function<void(std::function<void()>)>;
    using Poster = std::function<void(std::function<void()>)>;

    // Reads run through `runInBackground`; faceplate files are served
    // through `files`.
    LibraryPackages(Runner runInBackground, FaceplateFiles& files);

    // Answers `reply` with the array of the packages in `folder`, in the
    // order the folder lists them: at once when every file is in the cache
    // unchanged, otherwise after a read; results of a read reach the message
    // thread through `post`. Message thread.
    void list(const juce::File& folder, Reply reply, Poster post);

  private:
    struct State;
    std::shared_ptr<State> state_;
    Runner run_;
    FaceplateFiles& files_;
};

} // namespace oq
