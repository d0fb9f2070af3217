// Where the bootstrap goes in a page, what the filled-in script holds, and
// the bounds of page storage.
#include <gtest/gtest.h>

#include "webview/page_bootstrap.h"
#include "webview/page_storage.h"

namespace {

// Compares whole pages before and after the bootstrap goes in, searches the filled-in script for
// its escaped data, and drives page storage through a real file. The tests share no state; the
// storage test works in a temporary folder named after the process and deletes it at both ends.
TEST(PageBootstrap, GoesFirstAndTagsEveryScript) {
    struct Case {
        const char* html;
        const char* expected;
    };
    // The script goes right after the head tag, else after the html tag, else after the doctype,
    // else at the very start. Tag names match in any case and keep their spelling, and a line
    // break ends a name as a space does.
    const Case cases[] = {
        {"<!DOCTYPE html><html><HEAD><script src=a.js></script></HEAD>",
         "<!DOCTYPE html><html><HEAD><script nonce=\"N\">B</script><script nonce=\"N\" src=a.js></script></HEAD>"},
        {"<html lang=en><head data-x=\"1\"><title>t</title></head><body><SCRIPT>go()</SCRIPT></body></html>",
         "<html lang=en><head data-x=\"1\"><script nonce=\"N\">B</script><title>t</title></head><body><SCRIPT "
         "nonce=\"N\">go()</SCRIPT></body></html>"},
        // <header> is not <head>; <scripts> is not <script>.
        {"<html><body><header></header><scripts></scripts></body></html>",
         "<html><script nonce=\"N\">B</script><body><header></header><scripts></scripts></body></html>"},
        {"<!doctype html><p>x</p>", "<!doctype html><script nonce=\"N\">B</script><p>x</p>"},
        {"<p>bare</p><script\n>x</script>",
         "<script nonce=\"N\">B</script><p>bare</p><script nonce=\"N\"\n>x</script>"},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::webview::insertBootstrap(c.html, "B", "N"), c.expected) << c.html;
}

TEST(PageBootstrap, FilledScriptCannotCloseItsElement) {
    auto data = std::make_unique<juce::DynamicObject>();
    data->setProperty("evil", "</script><script>alert(1)</script>");
    auto stored = std::make_unique<juce::DynamicObject>();
    // Looks like a placeholder, so filling the script in by repeated replacing could swap it for
    // other data.
    stored->setProperty("k", "__OQ_INIT__ stays text");
    // The var takes over the released object and counts references to it.
    const auto script =
        oq::webview::bootstrapScript("/s/__juce__/", juce::var(data.release()), juce::var(stored.release()));
    EXPECT_EQ(script.find("</script"), std::string::npos);
    EXPECT_NE(script.find(R"(const base = "/s/__juce__/";)"), std::string::npos);
    // Only "<" is escaped; a script reading the text gets the same characters back.
    EXPECT_NE(script.find(R"({"evil":"\u003c/script>\u003cscript>alert(1)\u003c/script>"})"), std::string::npos);
    // Filled-in text is never filled in again.
    EXPECT_NE(script.find(R"({"k":"__OQ_INIT__ stays text"})"), std::string::npos);
}

TEST(PageStorage, KeepsItemsWithinItsBounds) {
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("oq-page-storage-" + juce::String(::getpid()));
    folder.deleteRecursively();
    // Neither the file nor its folder exists yet: read must give an empty object, and the first
    // set must create both.
    const oq::webview::PageStorage storage(folder.getChildFile("sub/page-storage.json"));
    EXPECT_EQ(juce::JSON::toString(storage.read(), true), "{}");
    EXPECT_TRUE(storage.set("a", "1"));
    EXPECT_TRUE(storage.set("b", juce::String::fromUTF8("\xc3\xa9")));
    // One item too big for the bound is refused and changes nothing.
    EXPECT_FALSE(storage.set("big", juce::String::repeatedString("x", oq::webview::PageStorage::kMaxItemBytes)));
    EXPECT_EQ(storage.read().getProperty("a", {}).toString(), "1");
    EXPECT_EQ(storage.read().getProperty("b", {}).toString(), juce::String::fromUTF8("\xc3\xa9"));
    EXPECT_FALSE(storage.read().hasProperty("big"));
    // No temporary files left beside it.
    EXPECT_EQ(folder.getChildFile("sub").getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                               juce::File::ignoreHiddenFiles),
              1);
    // Counts hidden files as well, so a temporary file with a leading dot is noticed.
    EXPECT_EQ(folder.getChildFile("sub").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A file that is not an object of texts, or too deep, reads as empty.
    for (const auto* text :
         {"[1]", "{\"a\":1}", "not json", "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
        // Written behind the storage's back while it held two items, so an empty result also shows
        // that read goes to the file and not to a kept copy.
        storage.file().replaceWithText(text);
        EXPECT_EQ(juce::JSON::toString(storage.read(), true), "{}") << text;
    }
    EXPECT_TRUE(storage.clear());
    // Clearing leaves an empty object, not a missing file, and works even though the last text
    // written could not be read.
    EXPECT_EQ(storage.file().loadFileAsString(), "{}");
    folder.deleteRecursively();
}

} // namespace
