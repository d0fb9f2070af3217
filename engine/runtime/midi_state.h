// The engine's MIDI controller state: pitch bend, mod wheel, channel pressure
// and the 128 controller values, all as the programs read them (bend -1 .. 1,
// the others 0 .. 1). Audio thread only.
#pragma once

#include <algorithm>

namespace oq {

struct MidiState {
    float bend = 0.0f;
    float modwheel = 0.0f;
    float pressure = 0.0f;
    float cc[128] = {};

    // 14-bit pitch bend (data bytes read modulo 128): 0x2000 is 0, 0 is -1,
    // 0x3FFF is 8191/8192.
    static float bendValue(int lsb, int msb) {
        const int raw = (msb & 0x7F) * 128 + (lsb & 0x7F);
        return std::clamp(static_cast<float>(raw - 8192) / 8192.0f, -1.0f, 1.0f);
    }
    static float controlValue(int value) { return static_cast<float>(value & 0x7F) / 127.0f; }
};

} // namespace oq
