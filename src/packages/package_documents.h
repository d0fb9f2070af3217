// The documents of a package that a window shows, besides what the engine
// parses: the manifest as a dynamic value, the presets, and the faceplate's
// layout, skin, style sheet and image and font assets. The instrument's and
// the effect's windows read them from the entries the engine loaded; the
// assistant's package list from package files in the library. Pure
// functions over a package's entries; any thread but the audio thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "package/package.h"

namespace oq::packages {

// The entries of one package as the readers below see them. One thread at a
// time.
class PackageEntries {
  public:
    struct Listed {
        std::string name;
        std::uint64_t size = 0;
    };

    virtual ~PackageEntries() = default;
    // Every entry's name and size, in the package's own order.
    virtual std::vector<Listed> list() const = 0;
    // The bytes of the entry named exactly `name`, or null when there is
    // none; valid while this object lives.
    virtual const oq::Bytes* bytes(const std::string& name) const = 0;
};

// A package in memory, as the engine loads it (entries in name order).
class EntryMapEntries final : public PackageEntries {
  public:
    explicit EntryMapEntries(const oq::EntryMap& entries) : entries_(entries) {}
    std::vector<Listed> list() const override;
    const oq::Bytes* bytes(const std::string& name) const override;

  private:
    const oq::EntryMap& entries_;
};

// What a skin gives one of its images and fonts under "assets": the entry's
// full name, its MIME type and listed size. An empty text leaves the asset
// out. The default is the entry's data address (dataAddress).
using AssetValue = std::function<juce::String(const PackageEntries& entries, const std::string& entry,
                                              const juce::String& mimeType, std::uint64_t size)>;

// "data:" + MIME type + ";base64," + the entry's bytes (nothing after the
// comma when it reads as empty).
juce::String dataAddress(const PackageEntries& entries, const std::string& entry, const juce::String& mimeType);

// A package document as JSON, read with the bounded parser (so that deep
// nesting never reaches a recursive parser); void when the entry is missing,
// is not UTF-8 or is not JSON within the bounds.
juce::var parseEntryJson(const PackageEntries& entries, const std::string& path);

// The faceplate skin: void without a usable "ui/skin.json" (an object or an
// array); otherwise an object with "json" (the parsed skin), "css" (the text
// of the "ui/" entry the skin's "css" member names, only when that entry
// exists) and "assets" (every "ui/" entry whose lower-case extension is an
// image or font type, keyed by its path below "ui/", with the value `value`
// gives it: by default its data address).
juce::var skinOf(const PackageEntries& entries, const AssetValue& value = {});

// "ui/layout.json" when it parses to an object or an array; otherwise void.
juce::var layoutOf(const PackageEntries& entries);

// The presets: one {id, name, values} per entry "presets/<...>.json" that
// parses to an object, in the package's order; each member copied as it
// stands, void where the preset lacks it.
juce::Array<juce::var> presetsOf(const PackageEntries& entries);

// The same readers over a package in memory.
juce::var parseEntryJson(const oq::EntryMap& entries, const std::string& path);
juce::var skinOf(const oq::EntryMap& entries);
juce::var layoutOf(const oq::EntryMap& entries);

} // namespace oq::packages
