// The C++ side of the exported engine functions: the handle behind
// oq_engine* and the conversions between C arguments and the engine's types.
//
// Functions here may throw; the exported shells (oq_engine.cpp) check the
// handle, catch everything and keep the text for oq_last_error. The metadata
// readers take the plug-in through Engine::withAudioPlugin, so any thread may
// call them while the message thread loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "oq_engine.h"
#include "runtime/engine.h"

struct oq_engine {
    oq_engine(int maxBlock, double sampleRate) : engine(maxBlock, sampleRate) {}
    oq_engine(double, int) = delete; // the other order, refused (see Engine)
    oq::Engine engine;
};

namespace oq::api {

// A sample rate the engine runs at: 8000 to 768000 Hz.
bool validSampleRate(double sampleRate);
extern const char* const kBadSampleRate;

// Records `text` as the engine's last failure; never throws.
void noteFailure(Engine& engine, const char* text) noexcept;

oq_engine* create(int maxBlock, double sampleRate) noexcept;
int prepare(Engine& engine, int maxBlock, double sampleRate);
int load(Engine& engine, const oq_entry* entries, int count);
int loadSample(Engine& engine, const char* slot, const std::uint8_t* data, std::size_t size, const char* fileName);
int resetSample(Engine& engine, const char* slot);

const char* pluginId(Engine& engine);
const char* pluginVersion(Engine& engine);
const char* pluginHash(Engine& engine);
int pluginIsInstrument(Engine& engine);

int paramCount(Engine& engine);
int paramInfo(Engine& engine, int index, oq_param_info* out);
int paramIndex(Engine& engine, const char* id);
const char* paramOption(Engine& engine, int index, int option);
const char* paramOptionLabel(Engine& engine, int index, int option);
int paramFormat(Engine& engine, int index, char* buf, int size, double value);
double paramToNormalized(Engine& engine, int index, double value);
double paramFromNormalized(Engine& engine, int index, double normalized);
double paramGet(Engine& engine, int index);

int presetCount(Engine& engine);
const char* presetId(Engine& engine, int index);
const char* presetName(Engine& engine, int index);

int getState(Engine& engine, char* dst, int capacity);
int setState(Engine& engine, const char* json);

} // namespace oq::api
