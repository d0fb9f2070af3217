// Whether a window can show its web face, or must use its native fallback.
// Asked before a web view is made, so that a machine without the helper
// (or with the web view switched off) opens the native window at once.
// Whether WebKitGTK itself loads is only known once the helper runs; a
// helper that cannot start makes the view give up, and the window falls
// back then (web_view.h).
#pragma once

#include <juce_core/juce_core.h>

namespace oq::webview {

// True unless OQ_HOST_NO_WEBVIEW is "1", the bridge's server did not start,
// or `helper` is not an executable file. Message thread.
bool webViewAvailable(bool serverStarted, const juce::File& helper);

// The same for the helper beside this module.
bool webViewAvailable(bool serverStarted);

// The helper program beside this module (plug-in or program).
juce::File helperBesideThisModule();

// How long a page has to make its first native call before its window gives
// up on it: 10 s, or OQ_WEB_VIEW_PAGE_TIMEOUT_MS when that is a whole number
// of milliseconds from 1000 to 600000 (for machines too loaded to start
// WebKit in time, such as a test machine running a build beside the tests).
// Any thread.
int defaultPageTimeoutMs();

} // namespace oq::webview
