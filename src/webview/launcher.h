// Opening things outside the plug-in: the user's browser for web
// addresses, the file manager for folders the plug-in owns.
//
// JUCE's own helpers for this hand their text to /bin/sh, where "$(...)" in
// an address runs. Here `xdg-open` is started with an argument list (no
// shell), and only with text that passed the checks below. Message thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::webview {

// An http or https address (scheme in any case) with a host and no
// whitespace or control characters.
bool isWebAddress(const juce::String& url);

// The same, https only: what the host window opens.
bool isOpenableAddress(const juce::String& url);

// Opens an address accepted by isOpenableAddress in the default browser.
// False (nothing started) otherwise, or when xdg-open could not start.
bool openExternalAddress(const juce::String& url);

// Opens an address accepted by isWebAddress (the assistant's page links to
// plain http pages too). False otherwise or when xdg-open could not start.
bool openWebAddress(const juce::String& url);

// Shows `folder` in the file manager when it is an existing folder and,
// links resolved, is `ownedRoot` or lies inside it. False otherwise.
bool revealOwnedFolder(const juce::File& folder, const juce::File& ownedRoot);

// Starts `xdg-open <argument>` without a shell and without waiting. The
// checks above are the callers' business; this only starts the program.
bool launchXdgOpen(const juce::String& argument);

} // namespace oq::webview
