/*
 * Reads a MIDI file's notes into a flat list in seconds, checks the cost of the render, then adds
 * each note's samples into a stereo buffer whose two channels are equal. One tempo holds for the
 * whole file, since tempo events in it are not read. The limits are tested in floating point
 * before the conversions to int, because a huge tick would overflow those.
 */
#include "midi_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace oq::audiofiles {

namespace {

constexpr int kDefaultTicksPerQuarter = 960;

bool readNotes(const juce::File& file, double bpm, std::vector<Note>& notes, double& lastEnd) {
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom(in)) return false;
    const int format = midi.getTimeFormat();
    // A format of zero or less gives no ticks per quarter note (negative means SMPTE time), so the
    // default stands in.
    const int ticksPerQuarter = format > 0 ? format : kDefaultTicksPerQuarter;
    // At 120 bpm and 480 ticks per quarter this is 0.5 / 480, so tick 960 falls at one second.
    const double secondsPerTick = (bpm > 0.0 ? 60.0 / bpm : 0.5) / ticksPerQuarter;

    lastEnd = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t) {
        juce::MidiMessageSequence track(*midi.getTrack(t));
        track.updateMatchedPairs();
        for (const auto* event : track) {
            const auto& message = event->message;
            // With false, a note-on of velocity 0 does not count as a start, as MIDI uses it for a
            // note-off.
            if (!message.isNoteOn(false)) continue;
            const double start = message.getTimeStamp() * secondsPerTick;
            const double rawEnd = event->noteOffObject != nullptr
                                      ? event->noteOffObject->message.getTimeStamp() * secondsPerTick
                                      : start + 0.5;
            notes.push_back(
                {start, std::max(start + 0.05, rawEnd), message.getNoteNumber(), message.getVelocity() / 127.0f});
            // Takes the end before it is stretched to the 50 ms minimum; the extra 0.05 s in
            // renderMidi's length makes room for that stretch.
            lastEnd = std::max(lastEnd, rawEnd);
        }
    }
    return true;
}

} // namespace

std::shared_ptr<juce::AudioBuffer<float>> renderMidi(const juce::File& file, double bpm, double sampleRate,
                                                     bool plainTone) {
    // Written as a negated range so that NaN is refused too; the same form guards both limits
    // below.
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return nullptr;
    std::vector<Note> notes;
    double lastEnd = 0.0;
    if (!readNotes(file, bpm, notes, lastEnd) || notes.empty()) return nullptr;

    const double release = plainTone ? 0.02 : 0.35;
    const double seconds = lastEnd + release + 0.05;
    // A note-off at a huge tick (or a note that ends before its start by
    // rounding) must not turn into gigabytes or an overflow.
    if (!(seconds <= kMaxRenderSeconds)) return nullptr;
    const double releaseSamples = std::floor(release * sampleRate);
    double noteSamples = 0.0;
    // A one-second plain tone at 48 kHz counts 48000 held and 960 release samples. Overlapping
    // notes count in full, so a short file with very many notes can still be refused.
    for (const auto& n : notes) noteSamples += std::floor((n.end - n.start) * sampleRate) + releaseSamples;
    if (!(noteSamples <= kMaxNoteSamples)) return nullptr;

    // At most 600 s at 384 kHz, which is 230.4 million samples and fits an int.
    const int length = static_cast<int>(seconds * sampleRate);
    auto out = std::make_shared<juce::AudioBuffer<float>>(2, length);
    // The buffer's memory starts out undefined, and the notes below are added to what it holds.
    out->clear();
    auto* left = out->getWritePointer(0);
    auto* right = out->getWritePointer(1);
    const int rs = static_cast<int>(releaseSamples);
    for (const auto& n : notes) {
        const int first = static_cast<int>(n.start * sampleRate);
        const int held = static_cast<int>((n.end - n.start) * sampleRate);
        // Equal temperament around note 69 at 440 Hz: note 81 gives 880 Hz.
        const double omega = 2.0 * juce::MathConstants<double>::pi * 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
        // Velocity 1 gives 0.18 and velocity 0.5 gives 0.126, so soft notes stay audible; the
        // plain tone ignores velocity.
        const double gain = (static_cast<double>(n.velocity) * 0.6 + 0.4) * 0.18;
        for (int k = 0; k < held + rs && first + k < length; ++k) {
            const double t = k / sampleRate;
            double value;
            if (plainTone) {
                const double attack = k < 64 ? k / 64.0 : 1.0;
                const double rel = k < held ? 1.0 : 1.0 - static_cast<double>(k - held) / rs;
                value = std::sin(omega * t) * attack * rel * 0.18;
            } else {
                const double attack = k < 32 ? k / 32.0 : 1.0;
                // Falls by a factor of e every 0.08 s, which leaves about 1.3 % when the 0.35 s
                // release ends.
                const double rel = k < held ? 1.0 : std::exp(static_cast<double>(held - k) / (0.08 * sampleRate));
                value = (std::sin(omega * t) + 0.45 * std::sin(2.0 * omega * t) * std::exp(-3.0 * t) +
                         0.2 * std::sin(3.0 * omega * t) * std::exp(-5.0 * t)) *
                        std::exp(-2.2 * t) * attack * rel * gain;
            }
            left[first + k] += static_cast<float>(value);
            right[first + k] += static_cast<float>(value);
        }
    }
    return out;
}

} // namespace oq::audiofiles
