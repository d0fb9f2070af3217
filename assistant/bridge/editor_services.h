// What the assistant's window uses beyond its processor and bridge: the web
// face it shows and the clock its drag throttle reads. The plug-in takes the
// platform's web view and the system clock; tests hand in a recording face
// (or none, for the native message) and a clock they move.
#pragma once

#include "plain_window.h"

#include "webview/page_face.h"

#include <cstdint>
#include <functional>

namespace oq {

struct EditorServices {
    // Empty: the platform web view when this machine can show one. A factory
    // that answers null makes the window show its native message.
    oq::webview::FaceFactory makeFace;
    // Why there is no face when the factory answers null. Empty: this
    // machine's own answer (noPageWithoutFace).
    std::function<NoPage()> whyNoFace;
    // Milliseconds. Empty: juce::Time::currentTimeMillis.
    std::function<std::int64_t()> nowMs;
};

} // namespace oq
