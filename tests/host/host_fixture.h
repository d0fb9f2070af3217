// Packages, a scratch library folder and a prepared instrument processor for
// the host's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/slot_parameter.h"
#include "host/plugin/instrument_processor.h"
#include "support/package_fixture.h"
#include "temp_folder.h"

namespace oqhosttest {

using oqtest::Json;
using oqtest::PackageFixture;

// The test instrument: "cutoff" (float, log 20..20000 Hz, slot 1), "wave"
// (choice Saw/Square, slot 3; slot 2 stays unbound), "boost" (bool, slot 5),
// "steps" (int 1..8, slot 6); presets "init" and "bright" (cutoff 8000,
// wave square, boost on); a voice LFO locked to the song position moves the
// pitch, so the output depends on the transport.
PackageFixture richInstrument();

inline juce::MemoryBlock blockOf(const std::vector<std::uint8_t>& bytes) {
    return juce::MemoryBlock(bytes.data(), bytes.size());
}
inline juce::MemoryBlock zipOf(const PackageFixture& f) {
    return blockOf(f.zip());
}

// OQ_LIBRARY_DIR pointed at a fresh folder for the test's duration.
class LibraryScope {
  public:
    LibraryScope() : env_("OQ_LIBRARY_DIR", (temp_ / "library").getFullPathName().toStdString()) {}
    juce::File root() const { return temp_ / "library"; }
    juce::File plugins() const { return root().getChildFile("Plugins"); }
    const TempFolder& temp() const { return temp_; }

  private:
    TempFolder temp_;
    ScopedEnv env_;
};

// Writes `bytes` as `file`, creating its folder.
juce::File writeFile(const juce::File& file, const juce::MemoryBlock& bytes);

// Renders `blocks` blocks of `block` samples into one buffer per channel.
struct Rendered {
    std::vector<float> left, right;
};

// A stereo processor prepared at 48 kHz with blocks of 256.
std::unique_ptr<oqhost::InstrumentProcessor> preparedProcessor(double rate = 48000.0, int block = 256);

// Runs one block of `n` samples with `midi`; the output is appended to `out`.
void runBlock(oqhost::InstrumentProcessor& p, int n, juce::MidiBuffer& midi, Rendered& out, int channels = 2);

// Runs `job` once, from inside the first change of `parameter` while it
// lives: work interleaved with the setting of parameters, as a block on the
// audio thread can run while the message thread publishes values.
class InterleavingListener : private juce::AudioProcessorParameter::Listener {
  public:
    InterleavingListener(juce::AudioProcessorParameter& parameter, std::function<void()> job)
        : parameter_(parameter), job_(std::move(job)) {
        parameter_.addListener(this);
    }
    ~InterleavingListener() override { parameter_.removeListener(this); }
    InterleavingListener(const InterleavingListener&) = delete;
    InterleavingListener& operator=(const InterleavingListener&) = delete;

    bool ran() const { return job_ == nullptr; }

  private:
    void parameterValueChanged(int, float) override {
        if (auto job = std::exchange(job_, nullptr)) job();
    }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& parameter_;
    std::function<void()> job_;
};

inline float slotValue(oqhost::Host& host, int slot) {
    return host.slots.parameter(slot)->get();
}

} // namespace oqhosttest
