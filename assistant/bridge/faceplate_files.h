// The pictures and fonts of the faceplates of the library's packages, served
// to the page on request instead of riding in every package list: the page
// gets a reference ("__faceplate/<32 hex digits>", an address relative to its
// own root) where it would have had the file's data, and the resource
// provider (page_resources.h) reads the entry from the package when the page
// asks for it. A package list stays small however large its pictures, the
// page fetches each picture once per faceplate it draws, and nothing of the
// pictures is kept in memory.
//
// A reference names one entry of one package file by path and stays the
// same while the file is listed, also when a sync replaces it (it then
// serves the new content); references into a file that left the library
// are forgotten. One store per process, shared by every assistant instance.
//
// Threads: any; one lock, held for the map work only (never while a package
// is read).
#pragma once

#include "webview/web_view_options.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace oq {

class FaceplateFiles {
  public:
    // What the page's address starts with, before the reference.
    static constexpr const char* kRoute = "__faceplate/";

    static FaceplateFiles& shared();

    // The page's address of `entry` in `file`, served as `mimeType`.
    juce::String addressOf(const juce::File& file, const std::string& entry, const juce::String& mimeType);
    // Forgets the references into `file`.
    void forget(const juce::File& file);
    // The entry a reference names, read from its package now (at most
    // `maxBytes`); nothing when the reference is unknown or the entry is
    // missing, too large or unreadable.
    std::optional<oq::webview::Resource> read(const juce::String& reference, std::uint64_t maxBytes) const;
    int size() const;

  private:
    struct Entry {
        juce::String path;
        std::string entry;
        juce::String mimeType;
    };
    mutable std::mutex mutex_;
    std::map<juce::String, Entry> byReference_;
    std::map<std::pair<juce::String, std::string>, juce::String> references_; // (path, entry) -> reference
};

} // namespace oq
