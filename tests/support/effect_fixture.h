// An effect package whose output is nowhere near its input and depends on
// its history: input -> low-pass "lp" at 1200 Hz -> 7 ms delay "echo"
// (feedback 40 %, mix 50 %) -> gain "amp", whose level is "mix" (slot 1).
// In-place faults, a missing engine and a lost state all show in its output.
#pragma once

#include "support/package_fixture.h"

namespace oqtest {

inline PackageFixture colourEffect() {
    PackageFixture f = PackageFixture::effect();
    Json& main = f.doc("dsp/graph.json")["main"];
    main["nodes"] = Json::parse(R"([
      {"id": "lp", "type": "svf@1", "params": {"cutoff": 1200}},
      {"id": "echo", "type": "delay@1", "params": {"time": 7, "feedback": 40, "mix": 50, "maxTime": 50}},
      {"id": "amp", "type": "gain@1"}
    ])");
    main["connections"] = Json::parse(R"([
      {"from": "input", "to": "lp.in"}, {"from": "lp.out", "to": "echo.in"}, {"from": "echo.out", "to": "amp.in"}
    ])");
    return f;
}

} // namespace oqtest
