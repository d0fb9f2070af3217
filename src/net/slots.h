// The per-user folder through which the assistant and the instrument and
// effect instances find each other (slot beacons and load requests). Every
// process computes it with the same rule, so they all meet in one folder.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::slots {

// OQ_SLOTS_DIR when set and not empty (a relative value is taken from the
// working folder, a leading "~" is the home folder); otherwise
// $XDG_DATA_HOME/Orquilo/slots ($XDG_DATA_HOME defaults to ~/.local/share).
// A missing folder is created, missing parents included, with mode 0700;
// failure to create it is not reported (users of the folder report their own
// failures). Any thread; keeps no state.
juce::File dir();

// Creates `folder` and its missing parents with mode 0700. Existing folders
// are left as they are. Answers whether `folder` is a directory afterwards.
bool createPrivateDirectory(const juce::File& folder);

// Whether the slots folder may be used: `folder` must be a directory owned
// by this user (any other user could read its beacons or plant requests),
// not a link to one, and is set to mode 0700 when it is not already. False
// for a link, a folder of another user, one that cannot be made 0700, or no
// folder at all. Checked
// through one open descriptor, so the folder tested is the folder changed.
// Any thread.
bool makePrivate(const juce::File& folder);

} // namespace oq::slots
