// New files under free names, claimed on disk at once. Looking a free name
// up and writing it later lets two jobs that write the same name at the same
// time (two imports of one file, two renders of one MIDI file) end up in one
// file; creating the file exclusively at the moment its name is chosen does
// not.
//
// Threads: any.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace oq {

// `name` in `folder` (created when missing), or its first free numbered
// variant as uniqueFileName makes it ("Loop (2).wav"), created empty. An
// empty File when nothing can be created there.
juce::File claimFreeFile(const juce::File& folder, const std::string& name);

// `file`, or JUCE's first free sibling of it ("Pad-dataset(2).zip": the
// number in brackets right after the name), created empty. An empty File
// when nothing can be created there.
juce::File claimFreeSibling(const juce::File& file);

} // namespace oq
