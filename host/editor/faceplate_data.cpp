#include "host/editor/faceplate_data.h"

#include <cstdint>
#include <cstring>

namespace FaceplateData {

namespace {

std::int32_t identifierHash(const char* name) {
    // Wrapping 32-bit arithmetic, done unsigned so the overflow is defined.
    std::uint32_t h = 0;
    for (const char* c = name; *c != 0; ++c) h = 31u * h + static_cast<std::uint32_t>(static_cast<unsigned char>(*c));
    return static_cast<std::int32_t>(h);
}

struct Entry {
    const char* identifier;
    const char* data;
    const int* size;
};

const Entry kEntries[] = {
    {"oqfaceplate_classic_js", oqfaceplate_classic_js, &oqfaceplate_classic_jsSize},
    {"host_html", host_html, &host_htmlSize},
    {"oqkeyboard_js", oqkeyboard_js, &oqkeyboard_jsSize},
};

} // namespace

const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes) {
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0) return nullptr;
    const std::int32_t hash = identifierHash(resourceNameUTF8);
    for (const Entry& e : kEntries) {
        // The hash picks the entry; the name check keeps a colliding
        // unknown name from reading as a known file.
        if (identifierHash(e.identifier) == hash && std::strcmp(e.identifier, resourceNameUTF8) == 0) {
            dataSizeInBytes = *e.size;
            return e.data;
        }
    }
    return nullptr;
}

const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8) {
    if (resourceNameUTF8 == nullptr) return nullptr;
    for (int i = 0; i < namedResourceListSize; ++i)
        if (std::strcmp(namedResourceList[i], resourceNameUTF8) == 0) return originalFilenames[i];
    return nullptr;
}

} // namespace FaceplateData
