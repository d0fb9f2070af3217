// The drag-out writer: the file the user drags from the assistant into the
// DAW. It reads a source file (within the audio tools' bounds), brings it to
// a wanted rate, cuts it to a length with a short fade, fits its tempo and
// pitch to the session through oq::Stretcher's exact offline render, and
// writes it as WAV, AIFF or FLAC with the loop metadata DAWs read, or copies
// the source unchanged.
//
// The target is only ever replaced by a complete file: everything is written
// to a hidden partial file beside it (partial_files.h), then moved over it;
// on any failure the target is left as it was and no partial file remains.
// A process killed while writing leaves only a hidden file, which the next
// start removes.
//
// Threads: job-pool threads; several calls may run at once. Never the audio
// thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <optional>

namespace oq::audiofiles {

enum class Format { wav = 0, aiff = 1, flac = 2, copy = 3 };

struct Conform {
    double factor = 1.0; // DAW tempo / clip tempo
    int semitones = 0;
    double lengthSeconds = 0.0; // 0 or less keeps the whole file
};

struct Metadata {
    std::optional<double> bpm;
    std::optional<int> rootNote;
    bool oneShot = false;
    std::optional<int> beats;
    int numerator = 4;
    int denominator = 4;
    juce::String title;
    juce::String comment;
};

// The messages writeDragOut returns.
inline constexpr const char* kCantRead = "This file can't be read.";
inline constexpr const char* kTooShort = "This file is too short to change its tempo.";
inline constexpr const char* kNoSpace = "Not enough disk space to prepare this file.";
inline constexpr const char* kNoWriter = "This format can't be written at this sample rate.";

// Empty on success, else one of the messages above. `sampleRate` 0 or less
// keeps the source's rate. Conform and metadata are ignored for copies.
juce::String writeDragOut(const juce::File& source, const juce::File& target, Format format, double sampleRate,
                          const Conform& conform, const Metadata& metadata);

// The metadata values handed to the format writer: the acid keys, "INAM",
// "CMNT" and "ISFT" for WAV; the apple keys for AIFF; "TITLE", "COMMENT" and
// "BPM" (only with a tempo) for FLAC.
std::map<juce::String, juce::String> dragOutMetadata(Format format, const Metadata& metadata);

// A tempo as text: up to 6 significant digits, no trailing zeros ("120",
// "92.5"), whatever the process locale.
juce::String tempoText(double bpm);

} // namespace oq::audiofiles
