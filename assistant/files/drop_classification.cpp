/*
 * Judges a file by name and size alone, from two constant tables: one maps extensions to kinds,
 * the other gives each kind its limit and wording. classifyDrop cuts out the extension, finds its
 * kind, then compares the size, and returns a result whose message is filled on refusal.
 */
#include "drop_classification.h"

#include "file_names.h"

#include <array>
#include <utility>

namespace oq {

namespace {

struct KindInfo {
    const char* name;
    std::uint64_t limit;
    const char* label;
    const char* limitText;
};

// Indexed by the ItemKind value, so the rows must stay in the enum's order.
constexpr std::array<KindInfo, 5> kKinds{{
    {"audio", 50ull << 20, "Audio files", "50 MB"},
    {"midi", 15ull << 20, "MIDI files", "15 MB"},
    {"video", 1ull << 30, "Videos", "1 GB"},
    {"image", 20ull << 20, "Images", "20 MB"},
    {"text", 1ull << 20, "Text files", "1 MB"},
}};

// Lower case and without the dot, because the extension is lower-cased before it is compared.
constexpr std::array<std::pair<const char*, ItemKind>, 19> kExtensions{{
    {"wav", ItemKind::audio},  {"aif", ItemKind::audio},  {"aiff", ItemKind::audio}, {"flac", ItemKind::audio},
    {"mp3", ItemKind::audio},  {"m4a", ItemKind::audio},  {"aac", ItemKind::audio},  {"ogg", ItemKind::audio},
    {"mid", ItemKind::midi},   {"midi", ItemKind::midi},  {"mp4", ItemKind::video},  {"mov", ItemKind::video},
    {"webm", ItemKind::video}, {"png", ItemKind::image},  {"jpg", ItemKind::image},  {"jpeg", ItemKind::image},
    {"gif", ItemKind::image},  {"webp", ItemKind::image}, {"txt", ItemKind::text},
}};

// Null for a value outside the enum, such as a cast kUnsupportedKind, which would otherwise index
// past the table.
const KindInfo* infoFor(ItemKind kind) {
    const auto i = static_cast<int>(kind);
    return i >= 0 && i < static_cast<int>(kKinds.size()) ? &kKinds[static_cast<std::size_t>(i)] : nullptr;
}

} // namespace

const char* itemKindName(ItemKind kind) {
    const auto* info = infoFor(kind);
    return info != nullptr ? info->name : "unsupported";
}

std::uint64_t maxBytesFor(ItemKind kind) {
    const auto* info = infoFor(kind);
    return info != nullptr ? info->limit : 0;
}

DropClass classifyDrop(const std::string& nameOrPath, unsigned long long sizeBytes) {
    const auto separator = nameOrPath.find_last_of("/\\");
    const auto dot = nameOrPath.rfind('.');
    std::string ext;
    // A dot before the last separator belongs to a folder: "my.loops/kick" has no extension, while
    // "my.loops/kick.WAV" gives "wav".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        ext = toLowerAscii(nameOrPath.substr(dot + 1));

    DropClass out;
    if (!ext.empty()) {
        for (const auto& [name, kind] : kExtensions) {
            if (ext != name) continue;
            const auto& info = kKinds[static_cast<std::size_t>(kind)];
            out.kind = static_cast<int>(kind);
            // The limit itself is accepted: 52428800 bytes of audio pass, one more is refused. An
            // unknown size of 0 always passes. The kind stays set on a refusal, so callers must
            // look at ok.
            if (sizeBytes <= info.limit) {
                out.ok = true;
                out.copyIntoSession = kind != ItemKind::video;
            } else {
                out.message = std::string(info.label) + " can be up to " + info.limitText + ".";
            }
            return out;
        }
    }
    // "a.xyz" is answered with ".xyz files", a name without an extension with "these files".
    out.message = "Orquilo can't use " + (ext.empty() ? std::string("these") : "." + ext) +
                  " files. Drop audio, MIDI, video, images or text.";
    return out;
}

} // namespace oq
