// The 35 exported engine functions. Each is one line: it answers a null
// handle, forwards into the C++ side (api/engine_api.h) and lets nothing
// thrown cross into the caller; a failure that escapes the engine becomes the
// function's failure result with its text kept for oq_last_error.
#include "oq_engine.h"

#include <exception>

#include "api/engine_api.h"

namespace {

// Runs f on the engine behind the handle and turns a null handle into onNull and an exception into
// onThrow. R is deduced from both values, so they must have the same type. noteFailure runs in a
// handler, outside the try, so it must not throw: noexcept would turn that into std::terminate.
template <typename R, typename F> R shell(oq_engine* handle, R onNull, R onThrow, F&& f) noexcept {
    if (handle == nullptr) return onNull;
    try {
        return f(handle->engine);
    } catch (const std::exception& e) {
        oq::api::noteFailure(handle->engine, e.what());
    } catch (...) {
        oq::api::noteFailure(handle->engine, "unknown failure");
    }
    return onThrow;
}

// The two-argument overload, chosen when a call passes no fallback results. Unlike the other one
// it does not call noteFailure, so a failure here leaves no text for oq_last_error.
template <typename F> void shell(oq_engine* handle, F&& f) noexcept {
    if (handle == nullptr) return;
    try {
        f(handle->engine);
    } catch (...) {
        // Audio-thread and void calls have no result to carry a failure.
    }
}

// The fallback for functions that return text: a C caller gets a terminated string, not null. It
// is a literal, so it stays valid for the whole run and must not be freed.
const char* const kEmpty = "";

} // namespace

using oq::Engine;
namespace api = oq::api;

extern "C" {

// ---- lifetime ----
oq_engine* oq_create(int maxBlock, double sampleRate) {
    // There is no handle yet to test or to note a failure on, so this call bypasses shell and
    // relies on api::create to keep exceptions in.
    return api::create(maxBlock, sampleRate);
}
void oq_destroy(oq_engine* engine) {
    // Deleting null does nothing, so a null handle needs no test. After this call the handle must
    // not be passed to any function here: shell tests for null only and cannot recognise a
    // destroyed engine.
    delete engine;
}
int oq_prepare(oq_engine* h, int maxBlock, double rate) {
    // A null handle gives -2 and an escaped exception -1, so the two can be told apart here,
    // unlike in the loading calls below.
    return shell(h, -2, -1, [&](Engine& e) { return api::prepare(e, maxBlock, rate); });
}
const char* oq_last_error(oq_engine* h) {
    // A null handle has nowhere to store a message, so it is answered with a text of its own. A
    // caller whose load returned -1 for a null handle thus still gets a reason when it passes the
    // same handle here.
    return shell(h, "no engine", kEmpty, [](Engine& e) { return e.lastError().c_str(); });
}
void oq_collect(oq_engine* h) {
    shell(h, [](Engine& e) { e.collect(); });
}

// ---- loading ----
int oq_load(oq_engine* h, const oq_entry* entries, int count) {
    return shell(h, -1, -1, [&](Engine& e) { return api::load(e, entries, count); });
}
int oq_load_sample(oq_engine* h, const char* slot, const uint8_t* data, size_t size, const char* fileName) {
    return shell(h, -1, -1, [&](Engine& e) { return api::loadSample(e, slot, data, size, fileName); });
}
int oq_reset_sample(oq_engine* h, const char* slot) {
    return shell(h, -1, -1, [&](Engine& e) { return api::resetSample(e, slot); });
}

// ---- plug-in metadata ----
const char* oq_plugin_id(oq_engine* h) {
    return shell(h, kEmpty, kEmpty, [](Engine& e) { return api::pluginId(e); });
}
const char* oq_plugin_version(oq_engine* h) {
    return shell(h, kEmpty, kEmpty, [](Engine& e) { return api::pluginVersion(e); });
}
const char* oq_plugin_hash(oq_engine* h) {
    return shell(h, kEmpty, kEmpty, [](Engine& e) { return api::pluginHash(e); });
}
int oq_plugin_is_instrument(oq_engine* h) {
    // The result is not a plain yes or no: -1 for a null handle or a failure would count as true
    // in a C condition, so callers must compare it.
    return shell(h, -1, -1, [](Engine& e) { return api::pluginIsInstrument(e); });
}

// ---- parameters ----
int oq_param_count(oq_engine* h) {
    // A null handle or a failure reads as no parameters, so a loop over the indices simply does
    // not run.
    return shell(h, 0, 0, [](Engine& e) { return api::paramCount(e); });
}
int oq_param_get_info(oq_engine* h, int index, oq_param_info* out) {
    return shell(h, -1, -1, [&](Engine& e) { return api::paramInfo(e, index, out); });
}
int oq_param_index(oq_engine* h, const char* id) {
    return shell(h, -1, -1, [&](Engine& e) { return api::paramIndex(e, id); });
}
const char* oq_param_option(oq_engine* h, int index, int option) {
    return shell(h, kEmpty, kEmpty, [&](Engine& e) { return api::paramOption(e, index, option); });
}
const char* oq_param_option_label(oq_engine* h, int index, int option) {
    return shell(h, kEmpty, kEmpty, [&](Engine& e) { return api::paramOptionLabel(e, index, option); });
}
int oq_param_format(oq_engine* h, int index, char* buf, int size, double value) {
    return shell(h, -1, -1, [&](Engine& e) { return api::paramFormat(e, index, buf, size, value); });
}
double oq_param_to_normalized(oq_engine* h, int index, double value) {
    // 0.0 is also an ordinary value, so the result alone does not show that the call failed.
    return shell(h, 0.0, 0.0, [&](Engine& e) { return api::paramToNormalized(e, index, value); });
}
double oq_param_from_normalized(oq_engine* h, int index, double normalized) {
    return shell(h, 0.0, 0.0, [&](Engine& e) { return api::paramFromNormalized(e, index, normalized); });
}
double oq_param_get(oq_engine* h, int index) {
    return shell(h, 0.0, 0.0, [&](Engine& e) { return api::paramGet(e, index); });
}

// ---- presets, latency ----
int oq_preset_count(oq_engine* h) {
    return shell(h, 0, 0, [](Engine& e) { return api::presetCount(e); });
}
const char* oq_preset_id(oq_engine* h, int index) {
    return shell(h, kEmpty, kEmpty, [&](Engine& e) { return api::presetId(e, index); });
}
const char* oq_preset_name(oq_engine* h, int index) {
    return shell(h, kEmpty, kEmpty, [&](Engine& e) { return api::presetName(e, index); });
}
int oq_latency(oq_engine* h) {
    return shell(h, 0, 0, [](Engine& e) { return e.latency(); });
}

// ---- audio thread ----
void oq_set_param(oq_engine* h, int index, int offset, double value) {
    shell(h, [&](Engine& e) { e.setParam(index, offset, value); });
}
void oq_set_param_normalized(oq_engine* h, int index, int offset, double normalized) {
    shell(h, [&](Engine& e) { e.setParamNormalized(index, offset, normalized); });
}
void oq_load_preset(oq_engine* h, int preset, int offset) {
    shell(h, [&](Engine& e) { e.loadPreset(preset, offset); });
}
void oq_midi(oq_engine* h, const uint8_t* bytes, int length, int offset) {
    shell(h, [&](Engine& e) { e.midi(bytes, length, offset); });
}
void oq_set_transport(oq_engine* h, int playing, int offset, double bpm, double ppq) {
    shell(h, [&](Engine& e) { e.transport(playing, offset, bpm, ppq); });
}
void oq_process(oq_engine* h, const float* const* in, float* const* out, int frames) {
    shell(h, [&](Engine& e) {
        // Both output channels must be present; otherwise the block is skipped, nothing is written
        // and the engine does not advance. The pointer array is tested before its elements are
        // read. The input pointer and the frame count are passed on unchecked, so Engine::process
        // has to deal with a null input itself.
        if (out != nullptr && out[0] != nullptr && out[1] != nullptr) e.process(in, out, frames);
    });
}
void oq_panic(oq_engine* h) {
    shell(h, [](Engine& e) { e.panic(); });
}

// ---- state ----
int oq_get_state(oq_engine* h, char* dst, int capacity) {
    // As in oq_prepare, -2 means a null handle and -1 an escaped exception.
    return shell(h, -2, -1, [&](Engine& e) { return api::getState(e, dst, capacity); });
}
int oq_set_state(oq_engine* h, const char* json) {
    return shell(h, -1, -1, [&](Engine& e) { return api::setState(e, json); });
}
const char* oq_state_missing_samples(oq_engine* h) {
    return shell(h, kEmpty, kEmpty, [](Engine& e) { return e.missingSamples().c_str(); });
}

} // extern "C"
