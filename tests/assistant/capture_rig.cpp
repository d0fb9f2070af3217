/*
 * Drives a real processor block by block in place of a DAW: each block publishes a play head
 * position, fills the buffer with a ramp, runs the audio callback and only then advances the
 * position. The ramp's value is the running sample index, so a recorded file shows exactly which
 * samples were kept. A test arms a capture, runs blocks, lets the writer drain and then calls
 * finalise, which runs the processor's timer callback by hand.
 */
#include "capture_rig.h"

#include "support/alloc_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace oqtest {

CaptureRig::CaptureRig(Transport t, int inputs, int outputs) : t_(std::move(t)), proc_(new oq::OrquiloProcessor()) {
    dir_.getFile().createDirectory();
    auto layout = proc_->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::canonicalChannelSet(inputs);
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::canonicalChannelSet(outputs);
    EXPECT_TRUE(proc_->setBusesLayout(layout));
    proc_->setRateAndBufferSizeDetails(t_.sampleRate, 4096);
    proc_->prepareToPlay(t_.sampleRate, 4096);
    proc_->setPlayHead(&head_);
    // One buffer serves as input and output, so it needs the larger channel count; a block may not
    // exceed 8192 samples.
    buffer_.setSize(std::max(inputs, outputs), 8192);
    ppq_ = t_.startPpq;
}

bool CaptureRig::arm(const juce::String& name, int bars, double seconds) {
    oq::OrquiloProcessor::CaptureRequest request;
    request.file = dir_.getFile().getChildFile("captures").getChildFile(name + ".wav");
    request.name = name;
    request.bars = bars;
    request.seconds = seconds;
    return proc_->armCapture(request) == oq::OrquiloProcessor::ArmResult::armed;
}

bool CaptureRig::startBars(int bars, const juce::String& name) {
    return arm(name, bars, 0.0);
}

bool CaptureRig::startSeconds(double seconds, const juce::String& name) {
    return arm(name, 0, seconds);
}

void CaptureRig::publishPosition(int) {
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(t_.playing);
    const double tempo = t_.tempoAt(sample_);
    if (t_.reportTempo) info.setBpm(tempo);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{t_.sig.numerator, t_.sig.denominator});
    if (t_.reportPosition) info.setPpqPosition(ppq_);
    if (t_.reportPosition && t_.barOrigin) {
        const double bar = oq::barLengthPpq(t_.sig);
        // With an origin of 0 in 4/4, position 9.5 gives floor(2.375) * 4 = 8; floor also rounds
        // down before the origin, so -1 gives -4.
        info.setPpqPositionOfLastBarStart(*t_.barOrigin + std::floor((ppq_ - *t_.barOrigin) / bar) * bar);
    }
    info.setTimeInSamples(sample_);
    info.setTimeInSeconds(static_cast<double>(sample_) / t_.sampleRate);
    head_.info = info;
}

void CaptureRig::block(int n, bool bypassed) {
    publishPosition(n);
    for (int c = 0; c < buffer_.getNumChannels(); ++c) {
        float* d = buffer_.getWritePointer(c);
        for (int i = 0; i < n; ++i) {
            // A float holds whole numbers exactly up to 2^24, about 349 s at 48 kHz.
            const auto v = static_cast<float>(sample_ + i);
            d[i] = c == 0 ? v : -v;
        }
    }
    juce::AudioBuffer<float> view(buffer_.getArrayOfWritePointers(), buffer_.getNumChannels(), n);
    {
        // The scope covers the callback alone, leaving out the rig's own work.
        RealtimeScope guard(bypassed ? "processBlockBypassed" : "processBlock");
        if (bypassed)
            proc_->processBlockBypassed(view, midi_);
        else
            proc_->processBlock(view, midi_);
    }
    // Uses the tempo published for this block, so it must run before sample_ moves on.
    if (t_.playing) ppq_ += n / oq::samplesPerPpq(t_.tempoAt(sample_), t_.sampleRate);
    sample_ += n;
    sinceWait_ += n;
}

void CaptureRig::waitForWriter() {
    // Gives up after 4000 sleeps of 1 ms, even with samples still queued.
    for (int i = 0; i < 4000 && proc_->captureWriter().queuedSamples() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sinceWait_ = 0;
}

void CaptureRig::run(long long samples, const std::function<int()>& nextSize, const std::vector<long long>& cuts,
                     bool alternateBypass) {
    const long long end = sample_ + samples;
    bool bypass = false;
    while (sample_ < end) {
        long long n = std::min<long long>(nextSize(), end - sample_);
        // Ends the block on the nearest cut: at sample 1000 with n 512, a cut at 1200 leaves 200.
        for (long long cut : cuts)
            if (cut > sample_ && cut < sample_ + n) n = cut - sample_;
        block(static_cast<int>(n), alternateBypass && bypass);
        bypass = !bypass;
        if (sinceWait_ > static_cast<long long>(3 * t_.sampleRate)) waitForWriter();
    }
}

std::optional<oq::FinishedCapture> CaptureRig::finalise() {
    const auto before = proc_->finishedCaptures().size();
    proc_->timerCallback();
    // When the queue is already full its size can't reveal a new record, so the newest entry is
    // returned regardless.
    if (proc_->finishedCaptures().size() == before && before < oq::OrquiloProcessor::kMaxFinishedCaptures)
        return std::nullopt;
    return proc_->finishedCaptures().back();
}

juce::AudioBuffer<float> readWav(const juce::File& file, double* sampleRate) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    // An unreadable file gives an empty buffer and leaves sampleRate untouched.
    if (reader == nullptr) return {};
    juce::AudioBuffer<float> out(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&out, 0, out.getNumSamples(), 0, true, true);
    if (sampleRate != nullptr) *sampleRate = reader->sampleRate;
    return out;
}

} // namespace oqtest
