// Tests of the exported engine functions: an owning handle and the few calls
// every such test makes, written with the C functions only (no engine
// internals), so that the tests see what a host sees.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oq_engine.h"
#include "package/package.h"
#include "support/package_fixture.h"

namespace oqtest {

struct EngineDeleter {
    void operator()(oq_engine* e) const { oq_destroy(e); }
};
using EnginePtr = std::unique_ptr<oq_engine, EngineDeleter>;

// Gives every manifest parameter of an effect fixture that no binding names
// yet a binding of its own: a gain node "b_<id>" in the main section (not in
// the signal path), its "gain" driven through a map that suits the type.
void bindEveryParameter(PackageFixture& effect);

// oq_create(maxBlock, sampleRate); fails the test when it answers null.
EnginePtr makeEngine(int maxBlock = 64, double sampleRate = 48000.0);

// The entries of a package as oq_load takes them; they point into `entries`.
std::vector<oq_entry> entryList(const oq::EntryMap& entries);

// oq_load of the fixture's entries; on failure the result carries
// oq_last_error in the assertion message.
int loadFixture(oq_engine* e, const PackageFixture& fixture);

// oq_get_state through the size query and a buffer of the returned size + 1.
std::string stateText(oq_engine* e);

// Renders `frames` samples (silent input, blocks of at most 64) and discards
// them; lets the engine take the commands and events queued so far.
void renderSilence(oq_engine* e, int frames);

} // namespace oqtest
