// Compiling the parse helper's fixture packages in tests.
#pragma once

#include <string>

#include "compile/plan.h"
#include "package/parsed_plugin.h"
#include "support/package_fixture.h"

namespace oqtest {

// The fixture parsed; a parse fault fails the calling test with its text.
oq::ParsedPlugin parsed(const PackageFixture& fixture);

// The plan of a fixture that must compile.
oq::Plan compiled(const PackageFixture& fixture, double sampleRate = 48000.0);

// The compile fault's text, "(compiled)" when it compiles, or "parse: " and
// the parse fault's text when the package does not even parse.
std::string compileError(const PackageFixture& fixture, double sampleRate = 48000.0);
std::string compileError(const oq::ParsedPlugin& plugin, double sampleRate = 48000.0);

// Mutations of "dsp/graph.json" and "manifest.json" written as JSON text.
Mutation graphAt(const std::string& pointer, const std::string& json);
Mutation manifestAt(const std::string& pointer, const std::string& json);

} // namespace oqtest
