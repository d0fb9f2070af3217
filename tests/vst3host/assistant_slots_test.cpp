// The assistant and an instrument on one computer, in two processes: the
// instrument runs in this headless VST3 host (its beacon driven by the
// bundle's own message thread), the assistant's natives in processes of
// their own (oq_assistant_native_call), as a DAW that sandboxes plug-ins
// runs them. They meet only in the shared folders: the assistant lists the
// library's packages and the instrument's beacon, sends it a package, and
// the instrument loads it and says "ok" in its beacon.
#include "bundle_fixture.h"
#include "vst3_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/package_fixture.h"
#include "support/scoped_env.h"

namespace {

// Calls one native of the assistant in a new process; its answer, or void
// when the process gave none.
juce::var assistantCall(const juce::String& native, const juce::var& args = juce::var(juce::Array<juce::var>())) {
    juce::ChildProcess process;
    if (!process.start(juce::StringArray{OQ_ASSISTANT_NATIVE_CALL, native, juce::JSON::toString(args, true)},
                       juce::ChildProcess::wantStdOut))
        return {};
    const juce::String out = process.readAllProcessOutput();
    if (process.getExitCode() != 0) return {};
    return juce::JSON::parse(out.trim());
}

// Waits for `condition` with the plug-in's threads running; false after 60 s
// (a hang guard, not a timing check).
template <typename F> bool waitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(AssistantAndInstrument, ASlotLoadAcrossProcesses) {
    oqtest::vst3::BundleFolders folders("oq-assistant-slots");
    // The assistant's cache folder too is the test's own.
    oqtest::ScopedEnv cache("XDG_CACHE_HOME", folders.root.getChildFile("cache").getFullPathName().toStdString());

    auto fixture = oqtest::PackageFixture::instrument();
    fixture.set("manifest.json", "/id", "oqp_across01");
    fixture.set("manifest.json", "/name", "Across");
    const auto zip = fixture.zip();
    const juce::File packageFile = folders.library.getChildFile("Plugins/across.oq");
    ASSERT_TRUE(packageFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(packageFile.replaceWithData(zip.data(), zip.size()));

    auto loaded = oqtest::vst3::load(oqtest::vst3::bundleAt(OQ_VST3_BUNDLE));
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    juce::AudioPluginInstance& instrument = *loaded.instance;
    ASSERT_TRUE(
        oqtest::vst3::prepare(instrument, oqtest::vst3::outputOnly(juce::AudioChannelSet::stereo()), 48000, 512));

    // The assistant's package list holds the library's package.
    const juce::var packages = assistantCall("plugins_local");
    ASSERT_TRUE(packages.isArray()) << juce::JSON::toString(packages);
    ASSERT_EQ(packages.size(), 1);
    const juce::var package = packages[0];
    EXPECT_EQ(package["id"].toString(), "oqp_across01");

    // Its slot list holds the instrument, as soon as its beacon is written.
    juce::String slot;
    ASSERT_TRUE(waitFor([&] {
        const juce::var slots = assistantCall("slots_list");
        if (slots.size() == 1 && slots[0]["kind"].toString() == "instrument") slot = slots[0]["id"].toString();
        return slot.isNotEmpty();
    }));

    // The page sends the package as it lists it.
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty("pluginId", package["id"]);
    plugin->setProperty("version", package["version"]);
    plugin->setProperty("name", package["name"]);
    const juce::var answer = assistantCall("slots_load", juce::Array<juce::var>{slot, juce::var(plugin)});
    ASSERT_TRUE(static_cast<bool>(answer["ok"])) << juce::JSON::toString(answer);
    const juce::String req = answer["req"].toString();

    juce::var record;
    ASSERT_TRUE(waitFor([&] {
        const juce::var slots = assistantCall("slots_list");
        record = slots.size() == 1 ? slots[0] : juce::var();
        return record["req"].toString() == req && record["result"].toString() != "loading";
    })) << juce::JSON::toString(record);
    EXPECT_EQ(record["result"].toString(), "ok");
    EXPECT_EQ(record["pluginId"].toString(), "oqp_across01");
    EXPECT_EQ(record["pluginName"].toString(), "Across");
    EXPECT_EQ(instrument.getParameters().getUnchecked(0)->getName(100), "Cutoff") << "the instrument loaded it";

    loaded.instance.reset();
    EXPECT_TRUE(assistantCall("slots_list").getArray()->isEmpty()) << "the beacon went with the instance";
}

} // namespace
