// Opens a sign-in verification address in the user's browser.
//
// The address comes from the identity provider (outside input). Only an
// https address is opened, and it goes to `xdg-open` as one argument of an
// argument list: no shell ever reads it, so quotes, "$(...)" or ";" in it
// are just characters of the address.
//
// Threads: the message thread. The launcher does not wait for the browser;
// finished launchers are reaped at the next launch.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// True for "https://" (any letter case) followed by a host, with no control
// characters anywhere.
bool isBrowsableAddress(const juce::String& address);

// Starts `xdg-open address`; false when the address is not browsable or the
// launcher could not be started.
bool openInBrowser(const juce::String& address);

} // namespace oqhost
