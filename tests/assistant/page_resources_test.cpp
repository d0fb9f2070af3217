// The assistant page's files and parked bodies as the web view asks for
// them: the path rules, the MIME types, the fifteen compiled-in files under
// their identifiers and names, and a parked body served once.
#include "page_resources.h"
#include "parked_bodies.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the string from pointer and length, so zero bytes inside a font or PNG do not cut the
// comparison short.
std::string textOf(const oq::webview::Resource& r) {
    return std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size());
}

// An unknown identifier gives an empty string instead of a null pointer, so a search in the result
// fails as an ordinary expectation. The length comes from the resource, which keeps binary files
// whole.
std::string embedded(const char* identifier) {
    int size = 0;
    const char* data = BinaryData::getNamedResource(identifier, size);
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

TEST(AssistantPageResources, TheFifteenFilesUnderTheirIdentifiersAndNames) {
    // Compared as whole vectors below, so the order of the page files counts as well as their
    // content. An identifier is the file name with hyphens dropped and dots turned into
    // underscores: oq-faceplate.classic.js becomes oqfaceplate_classic_js.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"oqfaceplate_classic_js", "oq-faceplate.classic.js"},
        {"appbackend_js", "app-backend.js"},
        {"appgenerate_js", "app-generate.js"},
        {"app_css", "app.css"},
        {"app_js", "app.js"},
        {"index_html", "index.html"},
        {"instrumentserifitalic_woff2", "instrument-serif-italic.woff2"},
        {"instrumentserif_woff2", "instrument-serif.woff2"},
        {"logofull_png", "logo-full.png"},
        {"logomark_png", "logo-mark.png"},
        {"main_js", "main.js"},
        {"manrope_woff2", "manrope.woff2"},
        {"oqapi_js", "oq-api.js"},
        {"oqhost_js", "oq-host.js"},
        {"oqorb_js", "oq-orb.js"},
    };
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& f : oq::pageFiles()) listed.emplace_back(f.identifier, f.fileName);
    EXPECT_EQ(listed, expected);
    for (const auto& [identifier, name] : expected) {
        // Starts negative so that the size check also shows that the lookup wrote a value.
        int size = -1;
        EXPECT_NE(BinaryData::getNamedResource(identifier.c_str(), size), nullptr) << identifier;
        EXPECT_GE(size, 0);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(identifier.c_str()), name.c_str());
    }
    // Starts at a value that is not zero, so the zero expected below shows that a failed lookup
    // resets the size.
    int size = 7;
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(BinaryData::getNamedResource("index.html", size), nullptr) << "identifiers, not file names";
    EXPECT_NE(embedded("index_html").find("<script src=\"oq-host.js\">"), std::string::npos)
        << "the window's page loads its bridge client";
    EXPECT_NE(embedded("oqhost_js").find("\"app_info\""), std::string::npos) << "which calls app_info";
    EXPECT_NE(embedded("oqfaceplate_classic_js").find("OQFaceplate"), std::string::npos)
        << "the faceplate script is the assembled one";
}

TEST(AssistantPageResources, PathsFindTheirFiles) {
    // Stays empty through the whole test, so the two /__body rows have nothing to find.
    oq::ParkedBodies bodies;
    struct Case {
        const char* path;
        const char* identifier; // nullptr: no resource
        const char* mime;
    };
    // A query is cut off before a file is looked up, and the last path segment alone picks the
    // file, so folders in front of app.js do not matter. A path without a leading slash gives the
    // index page, even "nothing" or an empty one. Names match by exact case, and a trailing slash
    // leaves no name to match.
    const Case cases[] = {
        {"/", "index_html", "text/html; charset=utf-8"},
        {"/?x=1", "index_html", "text/html; charset=utf-8"},
        {"index.html", "index_html", "text/html; charset=utf-8"},
        {"nothing", "index_html", "text/html; charset=utf-8"},
        {"", "index_html", "text/html; charset=utf-8"},
        {"/index.html?v=2", "index_html", "text/html; charset=utf-8"},
        {"/any/folder/app.js", "app_js", "text/javascript; charset=utf-8"},
        {"/app.css", "app_css", "text/css; charset=utf-8"},
        {"/manrope.woff2", "manrope_woff2", "font/woff2"},
        {"/logo-mark.png", "logomark_png", "image/png"},
        {"/oq-faceplate.classic.js", "oqfaceplate_classic_js", "text/javascript; charset=utf-8"},
        {"/App.js", nullptr, nullptr},
        {"/app.js/", nullptr, nullptr},
        {"/missing.js", nullptr, nullptr},
        {"/index.htm", nullptr, nullptr},
        {"/__body", nullptr, nullptr},
        {"/__body/", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto r = oq::pageResource(c.path, bodies);
        if (c.identifier == nullptr) {
            EXPECT_FALSE(r.has_value()) << c.path;
            continue;
        }
        // Stops the test here on a miss, because the lines below dereference the optional.
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(textOf(*r), embedded(c.identifier)) << c.path;
        EXPECT_EQ(r->mimeType, c.mime) << c.path;
    }
}

TEST(AssistantPageResources, MimeTypesByExtension) {
    // The extension is what follows the last dot, compared without regard to case. In a.b/c the
    // dot belongs to the folder, so the name has no extension, and archive.tar.gz counts as gz;
    // both get the general binary type.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"a.html", "text/html; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.svg", "image/svg+xml"},
        {"A.PNG", "image/png"},
        {"a.woff2", "font/woff2"},
        {"a.woff", "font/woff"},
        {"a.ttf", "font/ttf"},
        {"a.JSON", "application/json; charset=utf-8"},
        {"a.txt", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
        {"a.b/c", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(oq::mimeTypeForPage(name), mime) << name;
}

TEST(AssistantPageResources, AParkedBodyIsServedOnceAsJson) {
    oq::ParkedBodies bodies;
    // About 60,000 characters, since "1," is repeated 30,000 times, so a cut anywhere in a long
    // body would show in the comparison.
    const juce::String big = "{\"items\": [" + juce::String::repeatedString("1,", 30000) + "1]}";
    const auto ref = bodies.park(big);
    const auto notJson = bodies.park("plain text, not JSON");
    const auto withQuery = bodies.park("{}");
    EXPECT_NE(ref, notJson);

    // This miss must leave the body parked, because the same reference is used twice more below.
    EXPECT_FALSE(oq::pageResource("/__body/" + withQuery + "?x=1", bodies).has_value()) << "the query is part of it";
    const auto first = oq::pageResource("/__body/" + ref, bodies);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(textOf(*first), big.toStdString());
    EXPECT_EQ(first->mimeType, "application/json; charset=utf-8");
    EXPECT_FALSE(oq::pageResource("/__body/" + ref, bodies).has_value()) << "served once";

    // The JSON type belongs to the route: the body is neither parsed nor checked.
    const auto text = oq::pageResource("/__body/" + notJson, bodies);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->mimeType, "application/json; charset=utf-8");
    EXPECT_EQ(textOf(*text), "plain text, not JSON");
    EXPECT_FALSE(oq::pageResource("/__BODY/" + withQuery, bodies).has_value()) << "a file name, which none has";
    // Taken straight from the store, which shows that the two failed requests for this reference
    // did not use it up.
    EXPECT_TRUE(bodies.take(withQuery).has_value()) << "only the exact route takes a body";
}

TEST(AssistantPageResources, ParkedBodiesLeaveAfterAMinuteWhenAnotherIsParked) {
    std::int64_t now = 0;
    // The clock is read through a reference to now, so each assignment below moves the store's
    // time, in milliseconds.
    oq::ParkedBodies bodies([&] { return now; });
    const auto first = bodies.park("first");
    EXPECT_EQ(first.length(), 32);
    EXPECT_TRUE(first.containsOnly("0123456789abcdef"));
    now = 60000;
    const auto second = bodies.park("second");
    EXPECT_EQ(bodies.size(), 2) << "exactly a minute old: kept";
    // Parking at 60001 drops the first body, now 60,001 ms old, and keeps the second, which is 1
    // ms old. With the third added, the count is two again.
    now = 60001;
    bodies.park("third");
    EXPECT_EQ(bodies.size(), 2);
    EXPECT_FALSE(bodies.take(first).has_value()) << "more than a minute old when another came";
    // The second body is now 9,940,000 ms old and can still be taken, as age is looked at when
    // parking and not when taking.
    now = 10'000'000;
    EXPECT_EQ(bodies.take(second).value_or("gone"), "second") << "nothing sweeps without a new park";
    // The third body is still parked, so this miss comes from the empty reference and not from an
    // empty store.
    EXPECT_FALSE(bodies.take("").has_value());
}

} // namespace
