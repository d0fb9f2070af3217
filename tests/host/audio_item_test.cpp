// Conversion of the service's library items into audio items, and their
// description line.
#include "host/library/audio_item.h"

#include <gtest/gtest.h>

namespace {

using oqhost::AudioItem;

juce::var parse(const char* json) {
    return juce::JSON::parse(juce::String::fromUTF8(json));
}

// The id starts as "untouched", so a conversion that didn't set it would show up in checks of the
// id. EXPECT_TRUE doesn't stop the test: after a refusal the record is returned as it is.
AudioItem convert(const char* json) {
    AudioItem out;
    out.id = "untouched";
    EXPECT_TRUE(oqhost::audioItemFrom(parse(json), out)) << json;
    return out;
}

TEST(AudioItem, RefusedItemsLeaveTheRecordAlone) {
    // An item needs a non-empty id, a blob hash and a MIME type that begins with "audio/". The
    // prefix is compared with case, so "Audio/wav" is refused, and a null id counts as a missing
    // one.
    for (const char* json : {
             R"({"id":"a","blobHash":"b","mimeType":"image/png"})",
             R"({"id":"a","blobHash":"b"})",
             R"({"blobHash":"b","mimeType":"audio/wav"})",
             R"({"id":"a","mimeType":"audio/wav"})",
             R"({"id":"","blobHash":"b","mimeType":"audio/wav"})",
             R"({"id":null,"blobHash":"b","mimeType":"audio/wav"})",
             R"({"id":"a","blobHash":"b","mimeType":"Audio/wav"})",
             R"("not an object")",
         }) {
        // Both fields are filled beforehand, so a converter that clears or partly fills the record
        // before refusing the item would be noticed.
        AudioItem out;
        out.id = "untouched";
        out.localFile = juce::File("/keep");
        EXPECT_FALSE(oqhost::audioItemFrom(parse(json), out)) << json;
        EXPECT_EQ(out.id, "untouched");
        EXPECT_EQ(out.localFile, juce::File("/keep"));
    }
}

TEST(AudioItem, AllFieldsOfAFullItem) {
    const auto a = convert(R"({"id":"i1","blobHash":"h1","mimeType":"audio/mpeg","createdAt":"2026-01-02T03:04:05Z",
        "displayName":"Night Drive","operation":"generate_song","provenanceModel":"m-2",
        "tags":["synth","retro"],
        "metadataJson":{"prompt":"warm pads","bpm":120.4,"key":"C minor","duration_ms":95000,
                        "voice":"alto","genre":"synthwave","mood":"","instrument":"pads"}})");
    EXPECT_EQ(a.id, "i1");
    EXPECT_EQ(a.blobHash, "h1");
    EXPECT_EQ(a.mime, "audio/mpeg");
    EXPECT_EQ(a.created, "2026-01-02T03:04:05Z");
    EXPECT_EQ(a.title, "Night Drive");
    EXPECT_EQ(a.prompt, "warm pads");
    // The metadata has no kind here, so it comes from the operation: "generate_song" contains
    // "song".
    EXPECT_EQ(a.kind, "Song");
    // The operation and the model, joined by a space.
    EXPECT_EQ(a.source, "generate_song m-2");
    EXPECT_DOUBLE_EQ(a.bpm, 120.4);
    EXPECT_EQ(a.musicalKey, "C minor");
    EXPECT_EQ(a.durationMs, 95000);
    // The tags array comes first, then voice, genre and instrument. The empty mood is skipped
    // altogether and doesn't leave a double space.
    EXPECT_EQ(a.tags, "synth retro alto synthwave pads");
    // The service knows nothing of local copies, so a converted item never claims one.
    EXPECT_EQ(a.localFile, juce::File());
}

TEST(AudioItem, MetadataAsTextReadsLikeAnObject) {
    // The tempo is given as text here, and "98" must still be read as 98.0.
    const auto asObject = convert(R"({"id":"i","blobHash":"h","mimeType":"audio/wav",
        "metadataJson":{"title":"T","kind":"speech","bpm":"98","genre":"g"}})");
    const auto asText = convert(R"({"id":"i","blobHash":"h","mimeType":"audio/wav",
        "metadataJson":"{\"title\":\"T\",\"kind\":\"speech\",\"bpm\":\"98\",\"genre\":\"g\"}"})");
    for (const auto* a : {&asObject, &asText}) {
        EXPECT_EQ(a->title, "T");
        EXPECT_EQ(a->kind, "Speech");
        EXPECT_DOUBLE_EQ(a->bpm, 98.0);
        EXPECT_EQ(a->tags, "g");
    }
    // Metadata that can't be parsed counts as absent. The item is still accepted, with the default
    // title and kind, so one bad field doesn't hide a file from the user.
    const auto broken = convert(R"({"id":"i","blobHash":"h","mimeType":"audio/wav","metadataJson":"{not json"})");
    EXPECT_EQ(broken.title, "Untitled");
    EXPECT_EQ(broken.kind, "Audio");
}

TEST(AudioItem, KindTitleAndPromptRules) {
    struct Case {
        const char* json;
        const char* kind;
        const char* title;
        const char* prompt;
    };
    // A MIDI type decides the kind before anything else, then the metadata's kind, then the
    // operation, each matched without regard to case. For the title, song_name goes before the
    // metadata's title and the file name; a file name loses its folder and its last extension, so
    // "dir/a.b.flac" gives "a.b". For the prompt, description goes before style and lyrics, and an
    // empty prompt is passed over.
    const Case cases[] = {
        {R"({"mimeType":"audio/midi","metadataJson":{"kind":"song"}})", "MIDI", "Untitled", ""},
        {R"({"mimeType":"audio/x-MIDI"})", "MIDI", "Untitled", ""},
        {R"({"mimeType":"audio/wav","metadataJson":{"kind":"voice_clone"}})", "Voice clone", "Untitled", ""},
        {R"({"mimeType":"audio/wav"})", "Audio", "Untitled", ""},
        {R"({"mimeType":"audio/wav","operation":"stem_separation"})", "Stem", "Untitled", ""},
        {R"({"mimeType":"audio/wav","operation":"source_separate"})", "Stem", "Untitled", ""},
        {R"({"mimeType":"audio/wav","operation":"make_SFX"})", "SFX", "Untitled", ""},
        {R"({"mimeType":"audio/wav","metadataJson":{"kind":"sound_effect"}})", "SFX", "Untitled", ""},
        {R"({"mimeType":"audio/wav","operation":"MUSIC"})", "Song", "Untitled", ""},
        {R"({"mimeType":"audio/wav","operation":"user_upload"})", "Upload", "Untitled", ""},
        {R"({"mimeType":"audio/wav","metadataJson":{"kind":"speech"},"operation":"song"})", "Speech", "Untitled", ""},
        {R"({"mimeType":"audio/wav","originalFilename":"take 3.wav"})", "Audio", "take 3", ""},
        {R"({"mimeType":"audio/wav","originalFilename":"dir/a.b.flac"})", "Audio", "a.b", ""},
        {R"({"mimeType":"audio/wav","originalFilename":"x.wav","metadataJson":{"title":"M","song_name":"S"}})", "Audio",
         "S", ""},
        {R"({"mimeType":"audio/wav","metadataJson":{"description":"d","style":"s","lyrics":"l"}})", "Audio", "Untitled",
         "d"},
        {R"({"mimeType":"audio/wav","metadataJson":{"prompt":"","lyrics":"l"}})", "Audio", "Untitled", "l"},
    };
    for (const auto& c : cases) {
        auto item = parse(c.json);
        // The rows leave out the two required fields. A var holds a reference to its object, so
        // setting them through getDynamicObject() changes the item itself.
        item.getDynamicObject()->setProperty("id", "i");
        item.getDynamicObject()->setProperty("blobHash", "h");
        AudioItem a;
        ASSERT_TRUE(oqhost::audioItemFrom(item, a)) << c.json;
        EXPECT_EQ(a.kind, c.kind) << c.json;
        EXPECT_EQ(a.title, c.title) << c.json;
        EXPECT_EQ(a.prompt, c.prompt) << c.json;
    }
}

TEST(AudioItem, PromptIsCutAt2000Characters) {
    auto item = parse(R"({"id":"i","blobHash":"h","mimeType":"audio/wav","metadataJson":{}})");
    // Each character takes two bytes, so the text has 2500 characters in 5000 bytes. A cut at 2000
    // bytes would leave only 1000 characters.
    const auto longText = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 2500);
    // getProperty returns a copy of the var, but the copy refers to the same object, so the prompt
    // ends up inside the item.
    item.getProperty("metadataJson", {}).getDynamicObject()->setProperty("prompt", longText);
    AudioItem a;
    ASSERT_TRUE(oqhost::audioItemFrom(item, a));
    EXPECT_EQ(a.prompt.length(), 2000) << "characters, not bytes";
}

TEST(AudioItem, DetailLine) {
    const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
    struct Case {
        const char* kind;
        double bpm;
        const char* key;
        int ms;
        juce::String expected;
    };
    // The tempo is rounded to whole beats: 120.4 and 119.5 both give 120. 95000 ms is 95 seconds,
    // shown as 1:35; seconds have two digits, and an hour stays in minutes as 60:00. A part that
    // is empty, zero or negative is left out together with its dot.
    const Case cases[] = {
        {"Song", 120.4, "C minor", 95000, "Song" + dot + "120 BPM" + dot + "C minor" + dot + "1:35"},
        {"", 0, "", 5000, "0:05"},
        {"", 0, "", 0, ""},
        {"", 119.5, "", 0, "120 BPM"},
        {"Stem", 0, "A", 3600000, "Stem" + dot + "A" + dot + "60:00"},
        {"", -3, "", -10, ""},
    };
    for (const auto& c : cases) {
        AudioItem a;
        a.kind = c.kind;
        a.bpm = c.bpm;
        a.musicalKey = c.key;
        a.durationMs = c.ms;
        EXPECT_EQ(a.detail(), c.expected) << c.kind << " " << c.bpm << " " << c.ms;
    }
}

} // namespace
