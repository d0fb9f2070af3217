// The web face of the host window as the editor sees it (webview/page_face.h):
// in the plug-in the shared FaceView, in tests a recording face, so the
// natives and the timer run without a browser.
#pragma once

#include "webview/page_face.h"

namespace oqhost {

using HostFace = oq::webview::PageFace;
using FaceFactory = oq::webview::FaceFactory;

} // namespace oqhost
