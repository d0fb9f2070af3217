// The graph compiler: a parsed plug-in checked against the node catalogue and
// compiled into the plan from which the engine builds its programs.
//
// Thread contract: compile runs on its caller's thread (the engine's loading
// thread, or a scratch engine's), never on the audio thread. It is a pure
// function of the parsed plug-in and the sample rate; it allocates freely and
// shares nothing writable, so two compilations may run at once.
//
// Faults: the first fault ends the compilation with an oq::LoadError whose
// text is a path and a message joined by ": " ("graph.voice.osc1: node id is
// used twice"); no partial plan is returned. Allocation failure propagates as
// the standard exception.
//
// Memory: compiling creates and prepares one instance of every node, one at a
// time, to learn its latency. Before preparing a node, the memory that one
// program built from the plan will need for its nodes (every voice's copy
// included) is added up; a graph whose program would need more than
// kMaxProgramBytes fails at the node that crosses the limit, so a host gets a
// load error instead of running out of memory.
#pragma once

#include <cstdint>

#include "compile/plan.h"
#include "package/parsed_plugin.h"

namespace oq {

// The most memory one program may need for its nodes and compensation
// delays: 512 MiB.
inline constexpr std::uint64_t kMaxProgramBytes = 512ull * 1024 * 1024;

// Checks and compiles `plugin` at `sampleRate` (the engine's current rate).
Plan compile(const ParsedPlugin& plugin, double sampleRate);

} // namespace oq
