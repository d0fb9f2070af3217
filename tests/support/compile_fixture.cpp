/*
 * Runs fixture packages through the parser and the compiler, so that a test gets either a finished
 * result or the text of the fault. `compiled` builds on `parsed`, and both record a test failure
 * before they rethrow, while the `compileError` forms return the text instead and leave the
 * judgement to the test.
 */
#include "support/compile_fixture.h"

#include <exception>
#include <stdexcept>

#include <gtest/gtest.h>

#include "compile/compiler.h"

namespace oqtest {

oq::ParsedPlugin parsed(const PackageFixture& fixture) {
    try {
        return oq::parsePlugin(fixture.package());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "fixture does not parse: " << e.what();
        // Rethrown because there is no plugin to return; the calling test stops here.
        throw;
    }
}

oq::Plan compiled(const PackageFixture& fixture, double sampleRate) {
    const oq::ParsedPlugin plugin = parsed(fixture);
    try {
        return oq::compile(plugin, sampleRate);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "fixture does not compile: " << e.what();
        throw;
    }
}

std::string compileError(const oq::ParsedPlugin& plugin, double sampleRate) {
    try {
        (void)oq::compile(plugin, sampleRate);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(compiled)";
}

std::string compileError(const PackageFixture& fixture, double sampleRate) {
    oq::ParsedPlugin plugin;
    try {
        plugin = oq::parsePlugin(fixture.package());
    } catch (const std::exception& e) {
        return std::string("parse: ") + e.what();
    }
    return compileError(plugin, sampleRate);
}

Mutation graphAt(const std::string& pointer, const std::string& json) {
    // The text is parsed at once, when the mutation is made, not when it is applied.
    return setAt("dsp/graph.json", pointer, Json::parse(json));
}

Mutation manifestAt(const std::string& pointer, const std::string& json) {
    return setAt("manifest.json", pointer, Json::parse(json));
}

} // namespace oqtest
