/*
 * Stateless rules that turn asset and host data into playback numbers, where a missing tempo or
 * position gives a neutral result (factor 1, delay 0) instead of an error.
 */
#include "preview_maths.h"

#include <algorithm>
#include <cmath>

namespace oq {

AssetShape assetShapeFromString(const std::string& text) {
    if (text == "loop") return AssetShape::loop;
    if (text == "oneshot" || text == "one-shot") return AssetShape::oneShot;
    if (text == "song" || text == "audio" || text == "stems") return AssetShape::song;
    if (text == "midi") return AssetShape::midi;
    return AssetShape::unknown;
}

double stretchFactor(AssetShape shape, std::optional<double> assetBpm, std::optional<double> hostBpm, bool sync) {
    if (!sync || shape == AssetShape::oneShot || shape == AssetShape::unknown) return 1.0;
    // Written as !(x > 0) so that NaN is turned away along with zero and negative tempos.
    if (!assetBpm || !hostBpm || !(*assetBpm > 0.0) || !(*hostBpm > 0.0)) return 1.0;
    const double f = *hostBpm / *assetBpm;
    // The limit itself still stretches: a 100 BPM song under a 125 BPM host gives 1.25, under 126
    // BPM it falls back to 1.
    if (shape == AssetShape::song && std::abs(f - 1.0) > 0.25) return 1.0;
    return f;
}

int smallestShift(int fromPitchClass, int toPitchClass) {
    // % keeps the sign of a negative difference, hence the + 12: 9 to 0 gives -9, then 3. 0 to 9
    // gives 9, returned as -3.
    int d = ((toPitchClass - fromPitchClass) % 12 + 12) % 12;
    return d >= 7 ? d - 12 : d;
}

std::int64_t syncedStartDelay(bool sync, bool playing, std::optional<double> ppq, std::optional<double> bpm,
                              double sampleRate, TimeSignature sig, std::optional<double> barStartPpq) {
    if (!sync || !playing || !ppq || !bpm) return 0;
    const double spq = samplesPerPpq(*bpm, sampleRate);
    // A NaN also stops here, before llround, which has no defined result for it.
    if (!(spq > 0.0)) return 0;
    return std::llround(spq * (nextBarLinePpq(*ppq, sig, barStartPpq) - *ppq));
}

int clampSemitones(int semitones) {
    return std::clamp(semitones, -12, 12);
}

} // namespace oq
