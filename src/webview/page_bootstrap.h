// The bootstrap script (bootstrap.js) filled in for one page load, and its
// insertion into the page's HTML: first in <head>, so it runs before any of
// the page's scripts, with the load's nonce on it and on every script tag of
// the (compiled-in, trusted) page, which the Content-Security-Policy names.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace oq::webview {

// `messageBase` is the absolute path of the bridge's message routes
// ("/<secret>/__juce__/"). `initialisationData` is given to the page as it
// is; `storedItems` is the page storage's object of texts.
std::string bootstrapScript(std::string_view messageBase, const juce::var& initialisationData,
                            const juce::var& storedItems);

// `html` with `nonce` added to each <script> tag and the bootstrap inserted
// before all of them.
std::string insertBootstrap(std::string_view html, std::string_view script, std::string_view nonce);

} // namespace oq::webview
