// Files being written where the user looks (the drag-out folder, which a DAW
// may also browse): until a file is whole it lies beside its target under a
// hidden name that file managers and DAW browsers skip, ".oq-partial-<pid>-
// <16 hex digits>", in the same folder so that the finished file replaces the
// target by a rename. The writing process's id is in the name, so the files
// a killed process left behind are told from those another instance is
// writing now, and removed at the next start.
//
// Threads: any.
#pragma once

#include <juce_core/juce_core.h>

namespace oq {

// A new hidden name beside `target` for its partial file (nothing created).
juce::File partialFileFor(const juce::File& target);

// Whether `name` is a partial file's name, and the id of the process that
// wrote it.
bool isPartialFileName(const juce::String& name, int* pid = nullptr);

// Removes the partial files in `folder` and in its direct sub-folders (the
// session folders) whose process has ended; those of running processes (this
// one included) stay. Answers how many went. Reads folders; worker threads.
int removeStalePartialFiles(const juce::File& folder);

} // namespace oq
