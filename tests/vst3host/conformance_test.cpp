// What a DAW and Steinberg's validator check of every bundle, through
// JUCE's VST3 hosting: the one program has a name (the plug-in's), and the
// bypass survives saving and loading the state: the processor takes it from
// the component state and the controller reads the same value (the
// validator's bypass persistence check; a DAW reopens a bypassed track
// bypassed).
#include <gtest/gtest.h>

#include <vector>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "bundle_fixture.h"
#include "bundles.h"
#include "support/scoped_env.h"
#include "vst3_host.h"

namespace {

using oqtest::vst3::Bundle;

const Bundle kBundles[] = {{"Instrument", OQ_INSTRUMENT_BUNDLE, "Orquilo Instrument"},
                           {"Fx", OQ_FX_BUNDLE, "Orquilo FX"},
                           {"Assistant", OQ_ASSISTANT_BUNDLE, "Orquilo"}};

// The program lists the plug-in's component reports through IUnitInfo, as
// a DAW or the validator reads them: one name per program, per list.
std::vector<std::vector<juce::String>> programLists(juce::AudioPluginInstance& p) {
    struct Component : juce::ExtensionsVisitor {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    p.getExtensions(visitor);
    std::vector<std::vector<juce::String>> lists;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (visitor.component == nullptr ||
        visitor.component->queryInterface(Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)) !=
            Steinberg::kResultOk ||
        units == nullptr)
        return lists;
    for (Steinberg::int32 i = 0; i < units->getProgramListCount(); ++i) {
        Steinberg::Vst::ProgramListInfo info{};
        lists.emplace_back();
        if (units->getProgramListInfo(i, info) != Steinberg::kResultOk) continue;
        for (Steinberg::int32 k = 0; k < info.programCount; ++k) {
            Steinberg::Vst::String128 name{};
            if (units->getProgramName(info.id, k, name) == Steinberg::kResultOk)
                lists.back().push_back(juce::String(
                    juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    units->release();
    return lists;
}

class Conformance : public ::testing::TestWithParam<Bundle> {
  protected:
    void SetUp() override {
        loaded = oqtest::vst3::load(oqtest::vst3::bundleAt(GetParam().path));
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    void TearDown() override { loaded.instance.reset(); }

    // The bypass as the host sees it (the controller's value), set through
    // a block of processing as a DAW's automation reaches the processor.
    static void setBypass(juce::AudioPluginInstance& p, bool on) {
        auto* bypass = p.getBypassParameter();
        ASSERT_NE(bypass, nullptr);
        bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
        juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
    }
    static float bypassOf(juce::AudioPluginInstance& p) {
        const auto* bypass = p.getBypassParameter();
        return bypass != nullptr ? bypass->getValue() : -1.0f;
    }

    // Everything an instance writes stays in the test's folder.
    oqtest::vst3::BundleFolders folders{"oq-conformance"};
    oqtest::ScopedEnv cache{"XDG_CACHE_HOME", folders.root.getChildFile("cache").getFullPathName().toStdString()};
    oqtest::vst3::Loaded loaded;
};

TEST_P(Conformance, NamesItsOneProgram) {
    const auto lists = programLists(*loaded.instance);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0], GetParam().pluginName);
}

TEST_P(Conformance, BypassSurvivesSavingAndLoadingTheState) {
    auto& p = *loaded.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(p, p.getBusesLayout(), 48000.0, 256));
    for (const bool saved : {true, false}) {
        setBypass(p, saved);
        ASSERT_EQ(bypassOf(p) >= 0.5f, saved);
        const juce::MemoryBlock state = oqtest::vst3::state(p);

        // The same instance, changed since, loads the state back.
        setBypass(p, !saved);
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_EQ(bypassOf(p) >= 0.5f, saved) << "same instance, saved " << saved;

        // A fresh instance (a project reopened).
        auto reopened = oqtest::vst3::load(oqtest::vst3::bundleAt(GetParam().path));
        ASSERT_NE(reopened.instance, nullptr) << reopened.error;
        reopened.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_EQ(bypassOf(*reopened.instance) >= 0.5f, saved) << "fresh instance, saved " << saved;
    }
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Bundles, Conformance, ::testing::ValuesIn(kBundles),
                         oqtest::vst3::bundleTestName<::testing::TestParamInfo<Bundle>>);

} // namespace
