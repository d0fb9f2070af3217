// A style model's training dataset from the user's recordings: each
// recording decoded to 48 kHz mono, cut into pieces of a chosen length, the
// silent pieces dropped, the rest written as 16-bit WAV files and packed
// into one zip archive, "<model>-dataset.zip" (or its first free sibling,
// "<model>-dataset(2).zip"), with the entries "dataset/<model>/split_000.wav"
// and on, deflated at level 9.
//
// Memory stays bounded whatever the recordings' length: a recording is
// decoded block by block and cut into pieces as it goes, so no more than one
// piece (at most 30 s) and a decode block are held at a time. Pieces go to a
// build folder of their own, which is removed before the build answers;
// after a failure nothing of the build is left, the partial archive
// included.
//
// Threads: job-pool threads; builds into different build folders may run at
// once.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace oq::audiofiles {

inline constexpr double kDatasetRate = 48000.0;
inline constexpr double kMinSplitSeconds = 4.0;
inline constexpr double kMaxSplitSeconds = 30.0;
inline constexpr double kMaxRecordingSeconds = 3600.0;
// A piece whose RMS level lies below this is silence.
inline constexpr double kSilenceRms = 0.001;

inline constexpr const char* kNoUsableAudio = "These recordings have no usable audio.";
inline constexpr const char* kNoSpaceForDataset = "Not enough disk space to build the dataset.";

struct DatasetRequest {
    std::vector<juce::File> recordings; // in order; one that does not decode adds nothing
    juce::File folder;                  // where the archive goes
    juce::File buildFolder;             // a new folder for the pieces, removed at the end
    juce::String modelName;             // already a file name (datasetModelName)
    double splitSeconds = 10.0;         // already clamped (clampSplitSeconds)
};

struct DatasetResult {
    juce::String error; // empty on success, else kNoUsableAudio or kNoSpaceForDataset
    juce::File archive;
    int pieces = 0;
};

DatasetResult buildDataset(const DatasetRequest& request);

// The page's model name as it goes into file and entry names: JUCE's legal
// file name with every space made "_", cut to leave room for the archive's
// suffix; "model" when nothing is left.
juce::String datasetModelName(const juce::String& given);

// 10 s when not a number; else within kMinSplitSeconds..kMaxSplitSeconds.
double clampSplitSeconds(double seconds);

} // namespace oq::audiofiles
