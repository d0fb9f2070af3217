// How much memory one node will allocate, known before it is created.
//
// The graph compiler adds these up over every node a program will hold (each
// voice has its own copy of the voice section) and refuses a graph that
// would need too much before anything is allocated: a few long delay lines in
// many voices at a high sample rate can otherwise ask for gigabytes.
//
// The estimate mirrors the buffer sizes the node classes choose in prepare
// (delay lines grow with the sample rate and, for "delay@1", with the static
// `maxTime`) plus a fixed allowance for the node object and its per-port and
// per-parameter records; it is an upper bound, tested against the real
// allocations. Pure and allocation-free; runs on loading threads.
#pragma once

#include <vector>

#include "package/node_catalogue.h"

namespace oq {

// Bytes a node of catalogue type `def`, with its compiled parameter values
// `params` (catalogue order), allocates once prepared at `sampleRate`. A
// double, so that absurd rates give a large number instead of overflowing;
// a rate that is not a positive finite number gives +infinity.
double nodeMemoryBytes(const NodeDef& def, const std::vector<double>& params, double sampleRate);

} // namespace oq
