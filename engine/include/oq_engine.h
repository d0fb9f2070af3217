/*
 * The Orquilo engine's C interface: 35 functions over an opaque handle that
 * load a package, describe its parameters and presets, take MIDI, parameter
 * and transport changes, render audio, and save and restore the engine state.
 * The header stands on its own, as C or C++.
 *
 * Thread contract
 * - [message]: the caller's non-real-time thread. Functions marked message
 *   never run concurrently with each other on one handle. Every allocation and
 *   every free happens in them.
 * - [audio]: the one thread that calls oq_process. These functions never
 *   allocate, free, lock, wait or make a system call; a change that does not
 *   fit in the engine's event queue (8192 entries) is dropped silently.
 * - [any]: read-only metadata; any thread, at any time. While a load replaces
 *   the plug-in they see either the old or the new one.
 * - oq_prepare must not overlap oq_process.
 *
 * Results: 0 success; -1 failure (the text is kept for oq_last_error where
 * stated); -2 nothing loaded, engine busy, or a state of another plug-in. Every
 * function accepts a null handle and answers it without touching anything. No
 * function lets an exception or a C++ error out.
 *
 * Strings returned point into the engine and stay valid until the next call on
 * the same handle that loads, prepares, loads a sample, collects, sets state or
 * destroys. An absent value is the empty string "", never null.
 *
 * Parameter indices are manifest parameter indices (0 .. oq_param_count - 1),
 * not host slots. Sample offsets are positions within the next oq_process
 * block; an offset below 0 counts as 0, one beyond that block waits for a
 * later block.
 *
 * Calling order
 * 1. oq_create on the message thread.
 * 2. oq_prepare whenever the sample rate or block size changes, before
 *    processing resumes.
 * 3. oq_load with the package's entries; on -1 or -2 show oq_last_error; then
 *    read the metadata (plug-in, parameter and preset functions, oq_latency).
 * 4. Optionally oq_set_state, then oq_load_sample for each slot that
 *    oq_state_missing_samples names, or oq_reset_sample.
 * 5. Per audio block, on the audio thread: queue oq_load_preset, oq_set_param
 *    or oq_set_param_normalized, oq_midi and oq_set_transport with offsets
 *    inside the block, then call oq_process for the block.
 * 6. oq_get_state whenever the host saves.
 * 7. oq_collect now and then on the message thread, to free what the audio
 *    thread has handed back (oq_load, oq_prepare and oq_load_sample also do).
 * 8. oq_destroy.
 */
#ifndef OQ_ENGINE_H
#define OQ_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define OQ_API __attribute__((visibility("default")))
#else
#define OQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One engine: owns every program, sample and text it hands out. */
typedef struct oq_engine oq_engine;

/* One package entry for oq_load. A null name skips the entry; data may be
 * null only when size is 0. */
typedef struct oq_entry {
    const char* name; /* entry path, NUL-terminated */
    const uint8_t* data;
    size_t size;
} oq_entry;

/* One manifest parameter as oq_param_get_info describes it. The strings
 * belong to the engine. */
typedef struct oq_param_info {
    const char* id;
    const char* name;
    const char* group; /* "" when none */
    const char* unit;  /* "none" when none */
    int type;          /* 0 float, 1 int, 2 bool, 3 enum */
    int slot;          /* host slot 1 .. 64 */
    double min;
    double max;
    double defaultValue; /* in the parameter's own units; enum: option index */
    int optionCount;     /* enum options, else 0 */
    int automatable;     /* 0 or 1 */
} oq_param_info;

/* ---- lifetime ---- */

/* [message] A new engine, or null when it cannot be constructed.
 * Sample rates: 8000 to 768000 Hz (what audio hardware and DAWs run at); any
 * other rate, NaN and infinities included, gives null. */
OQ_API oq_engine* oq_create(int maxBlock, double sampleRate);
/* [message] Frees the engine and everything it holds; null is ignored. */
OQ_API void oq_destroy(oq_engine* engine);
/* [message, not during oq_process] New rate and block size; rebuilds the
 * loaded plug-in. 0; -1 rebuild failed, or a sample rate outside 8000 ..
 * 768000 Hz ("sample rate must be between 8000 and 768000 Hz"; the engine
 * keeps its rate); -2 busy or null handle. */
OQ_API int oq_prepare(oq_engine* engine, int maxBlock, double sampleRate);
/* [any] The last failure text ("" before any); "no engine" for null. */
OQ_API const char* oq_last_error(oq_engine* engine);
/* [message] Frees what the audio thread handed back. */
OQ_API void oq_collect(oq_engine* engine);

/* ---- loading ---- */

/* [message] Loads a package from its entries (a name given twice keeps the
 * later bytes; count <= 0 gives an empty package). 0; -1 parse or build
 * failure, null handle, or null entries with count > 0; -2 busy. Sample
 * assets are bounded at the engine's rate: at most 57,600,000 frames each and
 * 512 MiB for all the samples of the package together (user samples
 * included); an asset past either fails the load with its entry path. */
OQ_API int oq_load(oq_engine* engine, const oq_entry* entries, int count);
/* [message] Replaces the default sample of a slot with a sample file (a null
 * fileName counts as ""). 0; -1 unknown slot, undecodable bytes, a sample
 * past the limits of oq_load (with the package's other samples), or a null
 * handle, slot or data; -2 nothing loaded or busy. */
OQ_API int oq_load_sample(oq_engine* engine, const char* slot, const uint8_t* data, size_t size, const char* fileName);
/* [message] Puts a slot's default sample back. 0; -1 unknown slot or a null
 * handle or slot; -2 nothing loaded. Sets no error text. */
OQ_API int oq_reset_sample(oq_engine* engine, const char* slot);

/* ---- plug-in metadata ---- */

/* [any] Manifest id, version and content hash ("sha256:" + 64 hex digits) of
 * the loaded plug-in; "" when none. */
OQ_API const char* oq_plugin_id(oq_engine* engine);
OQ_API const char* oq_plugin_version(oq_engine* engine);
OQ_API const char* oq_plugin_hash(oq_engine* engine);
/* [any] 1 instrument, 0 effect, -1 nothing loaded or null handle. */
OQ_API int oq_plugin_is_instrument(oq_engine* engine);

/* ---- parameters ---- */

/* [any] Number of manifest parameters (at most 64); 0 when none. */
OQ_API int oq_param_count(oq_engine* engine);
/* [any] Fills out: 0; -1 null handle, nothing loaded, bad index or null out. */
OQ_API int oq_param_get_info(oq_engine* engine, int index, oq_param_info* out);
/* [any] Index of the parameter with that id; -1 when there is none. */
OQ_API int oq_param_index(oq_engine* engine, const char* id);
/* [any] Value text and label of an enum option; "" out of range. */
OQ_API const char* oq_param_option(oq_engine* engine, int index, int option);
OQ_API const char* oq_param_option_label(oq_engine* engine, int index, int option);
/* [any] Writes the display text of value ("2.50 kHz", "-inf dB", "0.50%",
 * "On", an option label) into buf: at most size - 1 characters and a NUL.
 * Returns the full length of the text (so a result >= size means it was
 * cut); -1 null handle, nothing loaded, bad index, size <= 0 or null buf.
 * Numbers are written with a point whatever the process locale. */
OQ_API int oq_param_format(oq_engine* engine, int index, char* buf, int size, double value);
/* [any] A value to 0..1 and back; 0 for null handle, nothing loaded or bad
 * index. */
OQ_API double oq_param_to_normalized(oq_engine* engine, int index, double value);
OQ_API double oq_param_from_normalized(oq_engine* engine, int index, double normalized);
/* [any] The current value as last stored (not clamped); 0 for null handle,
 * nothing loaded or bad index. */
OQ_API double oq_param_get(oq_engine* engine, int index);

/* ---- presets ---- */

/* [any] Number of presets (0 when none); a preset's id and display name ("" out
 * of range). */
OQ_API int oq_preset_count(oq_engine* engine);
OQ_API const char* oq_preset_id(oq_engine* engine, int index);
OQ_API const char* oq_preset_name(oq_engine* engine, int index);

/* [any] Latency in samples of the last built program; 0 before any build. */
OQ_API int oq_latency(oq_engine* engine);

/* ---- audio thread ---- */

/* [audio] A parameter value in its own units, at an offset in the next
 * block; the engine applies it at the first 32-sample tick start from there. */
OQ_API void oq_set_param(oq_engine* engine, int index, int sampleOffset, double value);
/* [audio] The same from 0..1; nothing before a load or for a bad index. */
OQ_API void oq_set_param_normalized(oq_engine* engine, int index, int sampleOffset, double normalized);
/* [audio] Applies preset number `preset` (an index into the preset list). */
OQ_API void oq_load_preset(oq_engine* engine, int preset, int sampleOffset);
/* [audio] One MIDI message (the first 3 bytes are used), sample-accurate;
 * null bytes or length < 1 are ignored. */
OQ_API void oq_midi(oq_engine* engine, const uint8_t* bytes, int length, int sampleOffset);
/* [audio] Host transport: playing (non-zero) or stopped, tempo, position in
 * quarter notes. */
OQ_API void oq_set_transport(oq_engine* engine, int playing, int sampleOffset, double bpm, double ppq);
/* [audio] Renders frames samples into out[0] and out[1]. in may be null
 * (silence) and either of its channel pointers may be null; a null out (or a
 * null channel pointer in it) does nothing. */
OQ_API void oq_process(oq_engine* engine, const float* const* in, float* const* out, int frames);
/* [audio] Silences every voice and effect tail at once. */
OQ_API void oq_panic(oq_engine* engine);

/* ---- state ---- */

/* [message] Computes the state text (JSON) and returns its length; copies it
 * with its NUL into dst only when dst is not null and the length is less than
 * capacity. Call with a null dst to learn the length n, then with n + 1 bytes;
 * while the audio thread changes parameters the text may grow in between, so
 * call again while the result is not less than the capacity given. -2 for a
 * null handle. */
OQ_API int oq_get_state(oq_engine* engine, char* dst, int capacity);
/* [message] Restores a state text. 0; -1 not valid JSON, a bad value, or a
 * null handle or json; -2 nothing loaded or a state of another plug-in. */
OQ_API int oq_set_state(oq_engine* engine, const char* json);
/* [message] The user samples the last oq_set_state found missing, as
 * "slot:hash" entries separated by one blank; "" when none. */
OQ_API const char* oq_state_missing_samples(oq_engine* engine);

#ifdef __cplusplus
}
#endif

#endif /* OQ_ENGINE_H */
