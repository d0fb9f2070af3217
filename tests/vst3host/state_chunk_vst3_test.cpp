// State chunks from a hostile project, handed to both bundles as a DAW hands
// them over: XML constructs a state never holds are refused before any XML
// parser runs (a document type can hide nesting deep enough to overflow the
// parser's stack, and with it the DAW), and those a state may hold still
// restore.
#include <gtest/gtest.h>

#include <unistd.h>

#include "bundle_fixture.h"
#include "bundles.h"
#include "support/scoped_env.h"
#include "vst3_host.h"

namespace {

using oqtest::vst3::Bundle;

const Bundle kBundles[] = {{"Instrument", OQ_INSTRUMENT_BUNDLE, "Orquilo Instrument"},
                           {"Fx", OQ_FX_BUNDLE, "Orquilo FX"}};

// Any XML text, even one no plug-in writes, wrapped as the framework wraps a
// chunk's XML: magic, length, text.
juce::MemoryBlock rawChunk(const std::string& xml) {
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(xml.size() + 1));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class StateChunk : public ::testing::TestWithParam<Bundle> {
  protected:
    void SetUp() override {
        const juce::File bundle = oqtest::vst3::bundleAt(GetParam().path);
        ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
        loaded = oqtest::vst3::load(bundle);
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    void TearDown() override {
        loaded.instance.reset();
        folder.deleteRecursively();
    }

    void restore(const juce::MemoryBlock& chunk) { oqtest::vst3::restore(*loaded.instance, chunk); }
    int storedWidth() {
        const auto state = oqtest::vst3::chunkOf(*loaded.instance);
        return state != nullptr ? state->getIntAttribute("editorW", -1) : -1;
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("oq-state-vst3-" + juce::String(::getpid()));
    oqtest::ScopedEnv library{"OQ_LIBRARY_DIR", folder.getChildFile("library").getFullPathName().toStdString()};
    oqtest::ScopedEnv slots{"OQ_SLOTS_DIR", folder.getChildFile("slots").getFullPathName().toStdString()};
    oqtest::vst3::Loaded loaded;
};

TEST_P(StateChunk, DeclarationsAreRefusedBeforeAnyParser) {
    const std::string state = R"(<OQHOST format="1" editorW="900"/>)";
    const std::string deep = repeated("<a>", 30000) + repeated("</a>", 30000);
    struct Case {
        const char* name;
        std::string xml;
        bool restores;
    };
    const std::vector<Case> cases{
        // Closing tags inside the document type balance its brackets for
        // the parser and hide the nesting from a count that skips the type.
        {"document type hiding deep nesting",
         "<!DOCTYPE x [" + repeated("</b>", 30000) + "]><OQHOST editorW=\"900\">" + deep + "</OQHOST>", false},
        {"document type", "<!DOCTYPE OQHOST>" + state, false},
        {"document type after the declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE OQHOST []>" + state, false},
        {"entity declaration", "<!DOCTYPE OQHOST [<!ENTITY w \"900\">]><OQHOST editorW=\"&w;\"/>", false},
        {"entity declaration alone", "<!ENTITY w \"900\">" + state, false},
        {"other declaration inside", "<OQHOST editorW=\"900\"><!ELEMENT x ANY></OQHOST>", false},
        {"processing instruction first", "<?php echo 1; ?>" + state, false},
        {"processing instruction inside", "<OQHOST editorW=\"900\"><?pi x?></OQHOST>", false},
        {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + state, false},
        {"closing tag before any element", "</x>" + state, false},
        {"closing tags past the root", state + "</x></x><a><a><a/></a></a>", false},
        {"deep nesting", "<OQHOST editorW=\"900\">" + deep + "</OQHOST>", false},
        // The parser reads an unknown entity's name as markup, and after a
        // value without quotes reads the tag's rest as content, where a
        // processing instruction followed by text makes it loop for ever.
        {"unknown entity", "<OQHOST editorW=\"900\"><OQ>&<a><a><a>;</OQ></OQHOST>", false},
        {"a value without quotes", "<OQHOST editorW=\"900\"><OQ><x a=1 b=\"<?pi?>text\"></x></OQ></OQHOST>", false},
        // The parser reads "\xc0\xbc" as "<", where a scan of the bytes sees none.
        {"an overlong \"<\"", "<OQHOST editorW=\"900\"><OQ>\xc0\xbc?pi?>text</OQ></OQHOST>", false},
        {"not UTF-8", "<OQHOST editorW=\"900\" note=\"\xff\xfe\"/>", false},
        // "<!-->" opens a comment the parser ends only at the next "-->":
        // the scan skips what the parser skips, no more and no less.
        {"a comment that seems to close itself", "<!-->" + deep + "-->" + state, true},
        {"attributes run together", R"(<OQHOST editorW="900"note="x"/>)", false},
        {"a tag with markup inside", "<OQHOST <!-- x --> editorW=\"900\"/>", false},
        {"a reference with too many digits", R"(<OQHOST editorW="900" note="&#x0000003C;"/>)", false},
        {"a reference to a surrogate",
         R"(<OQHOST editorW="900" plugin="oqp_x0001" version="1.0.0"><OQ>&#xD800;</OQ></OQHOST>)", false},
        {"a reference past U+10FFFF",
         R"(<OQHOST editorW="900" plugin="oqp_x0001" version="1.0.0"><OQ>&#1114112;</OQ></OQHOST>)", false},
        {"a reference to NUL", R"(<OQHOST editorW="900" plugin="oqp_x0001" version="1.0.0"><OQ>&#0;</OQ></OQHOST>)",
         false},
        {"references of every kind",
         R"(<OQHOST editorW="900" note="&lt;&gt;&amp;&quot;&apos;&#60;&#x3C;&#9;&#x10FFFF;&#1114111;"/>)", true},
        {"single quotes, line breaks", "<OQHOST\n  format='1'\n\teditorW = '900' />", true},
        {"as the plug-in writes it", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n" + state, true},
        {"without a declaration", state, true},
        {"a comment", "<!-- saved by hand -->" + state, true},
        {"markup in a comment and in quotes", "<!-- <!DOCTYPE x> <?pi?> --><OQHOST editorW=\"900\" note=\"<?pi?>\"/>",
         true},
        {"markup in character data", "<OQHOST editorW=\"900\"><OQ><![CDATA[<!DOCTYPE x><?pi?></a>]]></OQ></OQHOST>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore(rawChunk(R"(<OQHOST format="1" editorW="700"/>)"));
        ASSERT_EQ(storedWidth(), 700);
        restore(rawChunk(c.xml));
        EXPECT_EQ(storedWidth(), c.restores ? 900 : 700);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, StateChunk, ::testing::ValuesIn(kBundles),
                         oqtest::vst3::bundleTestName<::testing::TestParamInfo<Bundle>>);

} // namespace
