// The files the host window serves, compiled into the plug-in: the faceplate
// script, the host page and the on-screen keyboard script. The byte arrays
// are generated from the built scripts and the page at build time, so the
// served copy never drifts from its source.
//
// Lookups by resource identifier follow the usual generated-resource shape
// (a 31-based string hash of the identifier); the page's resource provider
// reads the arrays directly.
#pragma once

namespace FaceplateData {

extern const char oqfaceplate_classic_js[];
extern const int oqfaceplate_classic_jsSize;
extern const char host_html[];
extern const int host_htmlSize;
extern const char oqkeyboard_js[];
extern const int oqkeyboard_jsSize;

// Identifiers, and index for index the files' names.
extern const int namedResourceListSize;
extern const char* const namedResourceList[];
extern const char* const originalFilenames[];

// The bytes of the file with that identifier and its size; null and 0 for
// an unknown or empty name.
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);
// The file name for an identifier, or null.
const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8);

} // namespace FaceplateData
