// What kind of file the user picked, dropped or imported, judged by its
// extension and size, and the sentence shown when it is refused. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace oq {

enum class ItemKind { audio = 0, midi = 1, video = 2, image = 3, text = 4 };

// classifyDrop's kind for a file of no supported kind.
inline constexpr int kUnsupportedKind = 5;

struct DropClass {
    int kind = kUnsupportedKind; // an ItemKind, or kUnsupportedKind
    bool ok = false;
    bool copyIntoSession = true; // an accepted outside file is copied into the session (all but video)
    std::string message;         // empty when accepted
};

// "audio", "midi", "video", "image", "text"; "unsupported" for any other value.
const char* itemKindName(ItemKind kind);
// The size limit of a kind in bytes; 0 for any other value.
std::uint64_t maxBytesFor(ItemKind kind);

// `nameOrPath`: a file name or a full path (its extension is taken only from
// the last component); `sizeBytes`: 0 when unknown.
DropClass classifyDrop(const std::string& nameOrPath, unsigned long long sizeBytes);

} // namespace oq
