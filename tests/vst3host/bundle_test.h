// The fixture of a bundle's load checks: one instance of the bundle under
// test (OQ_VST3_BUNDLE, set per test program) loaded as a DAW loads it, with
// the library and the slot files of every instance in the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "vst3_host.h"

namespace oqtest::vst3 {

class BundleTest : public ::testing::Test {
  protected:
    static juce::File bundle() { return juce::File(OQ_VST3_BUNDLE); }

    void SetUp() override {
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        loaded = load(bundle());
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    // The instance goes before its folders.
    void TearDown() override { loaded.instance.reset(); }

    BundleFolders folders{"oq-vst3-test"};
    const juce::File& library = folders.library;
    Loaded loaded;
};

} // namespace oqtest::vst3
