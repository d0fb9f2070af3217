// The preview engine's pure rules: asset shapes, the tempo factor, the
// smallest transposition between two keys and the synced start delay.
// Callable from any thread; nothing here allocates.
#pragma once

#include "musical_time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace oq {

// Decides whether and how a preview or drag-out file follows the host's tempo.
enum class AssetShape { loop = 0, oneShot = 1, song = 2, midi = 3, unknown = 4 };

// "loop"; "oneshot" / "one-shot"; "song" / "audio" / "stems"; "midi"; else unknown.
AssetShape assetShapeFromString(const std::string& text);

// hostBpm / assetBpm when sync is on, the shape is stretchable (not a
// one-shot or unknown) and both tempos are above 0; else 1. A song more than
// 25 % off plays unstretched. Not clamped.
double stretchFactor(AssetShape shape, std::optional<double> assetBpm, std::optional<double> hostBpm, bool sync);

// (to - from) mod 12 as -5 .. +6.
int smallestShift(int fromPitchClass, int toPitchClass);

// Samples until the next bar line when sync is on and the host plays with a
// known position and tempo; else 0.
std::int64_t syncedStartDelay(bool sync, bool playing, std::optional<double> ppq, std::optional<double> bpm,
                              double sampleRate, TimeSignature sig, std::optional<double> barStartPpq);

int clampSemitones(int semitones);

} // namespace oq
