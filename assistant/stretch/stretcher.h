// oq::Stretcher: time-stretching and transposition for previews and
// drag-out files, on librubberband.
//
// Real-time use (previews): configure() once off the audio thread for a
// rate, a channel count and the largest output block; then, on the audio
// thread, setFactor / setSemitones, seek() to an input position and
// process() exactly m output samples per call. The stretcher pulls its input
// itself through a Source (the caller's read rule: loop wrap, zeros outside
// the audio), so it alone knows how far ahead of the playback position it
// has read: nextInput() is the next input sample it will pull and
// readLimit(m) bounds the furthest one the next process(m) may touch.
// seek, process, setFactor and setSemitones allocate nothing and take no
// lock once configured.
//
// Offline use (drag-out files): renderExact() turns n input samples into
// exactly exactLength(n, f) output samples, or reports the input too short
// to stretch. It allocates and may take long; never on the audio thread.
//
// The factor f is playback speed: input samples per output sample (1.25
// plays a 100 BPM clip at 125 BPM and shortens it by 1/1.25).
#pragma once

#include <cstdint>
#include <memory>

namespace oq {

class Stretcher {
  public:
    // The caller's audio as the stretcher reads it. read() fills `count`
    // samples of every channel from input index `start` (which may be
    // negative or past the end: the source decides what lies there). Called
    // on the thread that calls seek / process; must not allocate or lock.
    class Source {
      public:
        virtual ~Source() = default;
        virtual void read(std::int64_t start, int count, float* const* dst) noexcept = 0;
    };

    static constexpr double kMinFactor = 0.25;
    static constexpr double kMaxFactor = 4.0;

    Stretcher();
    ~Stretcher();
    Stretcher(const Stretcher&) = delete;
    Stretcher& operator=(const Stretcher&) = delete;

    // Message thread: builds the real-time engine for `channels` (1 or 2)
    // at `sampleRate`, for process() calls of at most `maxBlock` samples.
    // Allocates every buffer it will use. Starts at factor 1, 0 semitones,
    // input position 0 (call seek before the first process).
    void configure(double sampleRate, int channels, int maxBlock);
    bool configured() const noexcept { return engine_ != nullptr; }
    double sampleRate() const noexcept { return sampleRate_; }
    int channels() const noexcept { return channels_; }
    int maxBlock() const noexcept { return maxBlock_; }

    // Real-time. The factor is clamped to kMinFactor..kMaxFactor and the
    // semitones to -12..12; both take effect at the next process().
    void setFactor(double factor) noexcept;
    void setSemitones(int semitones) noexcept;
    double factor() const noexcept { return factor_; }
    int semitones() const noexcept { return semitones_; }

    // Real-time: forget everything fed so far; the next output starts at
    // input `position`. Primes the engine with the audio before the
    // position (what the source reads there) and drops its start delay.
    void seek(Source& source, std::int64_t position) noexcept;

    // Off the audio thread: a seek to `position` that also runs a lead-in
    // of the audio before it (what the source reads there, as long as the
    // engine's start pad and start delay together) through the engine and
    // drops its output. The output then starts at `position` in the
    // engine's steady state, at full level from its first sample, where a
    // bare seek's first milliseconds swell or dip while the engine fills
    // (most when transposed). Costs the lead-in's processing, some 4000
    // samples at 48 kHz; allocates nothing.
    void prime(Source& source, std::int64_t position) noexcept;

    // Real-time: from the next pull on, read `shift` samples further on in
    // the input (back when negative), keeping what the engine holds. The
    // output reaches the new place after the engine's latency, joined by its
    // own overlapping windows, and the call costs nothing, where a seek
    // (reset, start pad, start delay) costs several 64-sample blocks' time.
    // For phase corrections of a playing loop; seek() for a clean start.
    void relocate(std::int64_t shift) noexcept { nextInput_ += shift; }

    // Real-time: exactly m output samples (1 <= m <= maxBlock) into out[ch].
    void process(Source& source, float* const* out, int m) noexcept;

    // The next input index process() will pull, and a bound (exclusive) on
    // every index the next process(m) call can read.
    std::int64_t nextInput() const noexcept { return nextInput_; }
    std::int64_t readLimit(int m) const noexcept;

    // Offline: llround(n / f) with f clamped like setFactor.
    static std::int64_t exactLength(std::int64_t n, double factor);
    // Offline: fewer input samples than this cannot be stretched at `factor`.
    static std::int64_t minimumInput(double sampleRate, double factor);

    enum class RenderResult { ok, tooShort };
    // Offline: in[ch] holds n samples, out[ch] room for exactLength(n, f).
    static RenderResult renderExact(const float* const* in, int channels, std::int64_t n, double sampleRate,
                                    double factor, int semitones, float* const* out);

  private:
    struct Engine;
    void pull(Source& source, int count) noexcept;
    void applySettings() noexcept;
    // reset() with the current settings; returns the start pad, and leaves
    // the start delay to drop in `discard_`.
    std::int64_t restart() noexcept;
    // Feeds the pad before `position` and drops the start delay.
    void startAt(Source& source, std::int64_t position, std::int64_t pad) noexcept;

    std::unique_ptr<Engine> engine_;
    double sampleRate_ = 48000.0;
    int channels_ = 0;
    int maxBlock_ = 0;
    double factor_ = 1.0;
    int semitones_ = 0;
    double appliedFactor_ = 1.0;
    int appliedSemitones_ = 0;
    std::int64_t nextInput_ = 0;
    std::int64_t discard_ = 0;
};

} // namespace oq
