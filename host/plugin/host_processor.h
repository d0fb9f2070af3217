// What the instrument's and the effect's processors share: the package host
// with its 64 slot parameters and "bypass" (registered in that order, so a
// DAW sees s01 to s64, then the bypass), the plug-in state, the DAW's track
// properties for the slot beacon, and the parts of a
// block that both run: the prologue that queues the block's changes in the
// engine, the bypass fade, and the tail that meters the output and mixes in
// the audition.
//
// Threads: construction, prepare and state on the DAW's threads (never the
// audio thread); the block helpers on the audio thread, where they take no
// lock but the audition's try-lock.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/host.h"
#include "host/plugin/window_factory.h"
#include "plugin/one_program_processor.h"

namespace oqhost {

class HostProcessor : public oq::OneProgramProcessor {
  public:
    // The bypass fade: the instrument fades to silence, the effect crossfades
    // to its dry input, both over this long.
    static constexpr double kBypassFadeSeconds = 0.01;

    ~HostProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorParameter* getBypassParameter() const override { return host_.bypassParam; }
    // The window the bundle handed in (none in a program that never opens one).
    bool hasEditor() const override { return window_ != nullptr; }
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;

    Host& host() noexcept { return host_; }
    // The on-screen keyboard's state for the window, or null: the effect has
    // none, so its window shows no keyboard and the page's keyboard natives
    // do nothing.
    virtual juce::MidiKeyboardState* onScreenKeyboard() noexcept { return nullptr; }

  protected:
    HostProcessor(const BusesProperties& buses, bool isInstrument, WindowFactory window);

    // The block's prologue: queues in the engine a pending preset, the
    // changed slots (both at offset 0), the block's MIDI messages of at most
    // three bytes, and the transport when the play head gives a position
    // (120 BPM and position 0 when it reports neither).
    void queueBlockChanges(const juce::MidiBuffer& midi);

    // The bypass fade of one block, decided once at its start: the gain
    // heads for 0 while bypassed, else for 1 (processed); the fade runs
    // while the gain is on its way or the plug-in is bypassed.
    struct BypassFade {
        float target = 1.0f;
        float step = 1.0f; // the gain's change per sample
        bool active = false;
    };
    BypassFade bypassFade() const noexcept;
    // Moves the host's bypass gain one step per sample toward the target,
    // never past it, and applies it to the first two channels (`second`
    // says whether io[1] is a channel of its own): gain × io, or with a dry
    // signal gain × io + (1 − gain) × dry.
    void fade(const BypassFade& bypass, float* const* io, const float* const* dry, bool second, int n) noexcept;

    // The block's tail: the output peak of the first two channels, then the
    // audition mixed in, so that a preview is heard while bypassed and never
    // moves the meter.
    void finishBlock(juce::AudioBuffer<float>& buffer, int n) noexcept;

    Host host_;

  private:
    const WindowFactory window_;
};

} // namespace oqhost
