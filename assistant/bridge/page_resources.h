// Where the assistant's page and everything it loads come from: the fifteen
// files compiled into the bundle (BinaryData, built from assistant/web/ by
// assistant/bridge/CMakeLists.txt), the large API answers parked for the
// page under "/__body/<ref>" (parked_bodies.h), and the pictures and fonts
// of the library's faceplates under "/__faceplate/<ref>"
// (faceplate_files.h).
//
// Paths (what follows the root, starting with "/", query included):
//   /__body/<ref>      the parked body, once, as JSON (a query string stays
//                      part of the reference, so such a request finds none)
//   /__faceplate/<ref> a faceplate's picture or font, read from its package
//                      now, as its own type (a query string finds none)
//   anything else      the compiled-in file whose name equals, byte for
//                      byte, the last segment of the path before any "?"
//                      ("/", "" and "/?x" are index.html); folders in the
//                      path are ignored, names are case-sensitive
// No resource means "not found". The MIME type follows the requested name's
// extension (mimeTypeForPage).
//
// Threads: any; the provider holds no state and touches no editor or bridge.
#pragma once

#include "faceplate_files.h"
#include "parked_bodies.h"

#include "webview/web_view_options.h"

#include <optional>
#include <vector>

namespace oq {

// The page's Content-Security-Policy, sent with every HTML answer: its own
// files; images and media also from https (the service hands out signed
// addresses); inline styles; scripts only from its origin or with the
// answer's nonce (the bridge's bootstrap); fonts also as data addresses (the
// faceplate script embeds its font); fetches only from its own origin.
inline constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; media-src 'self' blob: https:; font-src 'self' data:; "
    "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The MIME type of a requested name by the text after its last "."
// (lower-cased): html, js, css, svg, png, woff2, woff, ttf, json; anything
// else "application/octet-stream".
juce::String mimeTypeForPage(const juce::String& name);

// The provider over the compiled-in files, `bodies` and `faceplates`.
std::optional<oq::webview::Resource> pageResource(const juce::String& path, ParkedBodies& bodies,
                                                  const FaceplateFiles& faceplates = FaceplateFiles::shared());
oq::webview::ResourceProvider pageResourceProvider(ParkedBodies& bodies,
                                                   const FaceplateFiles& faceplates = FaceplateFiles::shared());

// The compiled-in files as the resource list holds them, index for index:
// the identifier and the file name.
struct PageFile {
    const char* identifier;
    const char* fileName;
};
std::vector<PageFile> pageFiles();

} // namespace oq
