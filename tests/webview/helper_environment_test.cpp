// What the web-view helper starts with and how it is spoken to: the clean
// environment built from a DAW's, where the helper is found, and the
// message format both sides parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "webview/helper_environment.h"
#include "webview/helper_protocol.h"

namespace {

namespace protocol = oq::webview::helper;

TEST(HelperEnvironment, KeepsTheSessionAndDropsWhatTheDawBrings) {
    const std::vector<std::string> daw = {
        "DISPLAY=:0", "HOME=/home/u", "LANG=de_DE.UTF-8", "LC_NUMERIC=C", "XDG_RUNTIME_DIR=/run/user/1000",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "GTK_IM_MODULE=ibus", "GDK_SCALE=2",
        // A DAW's own libraries, modules and settings reach nothing of the helper.
        "LD_LIBRARY_PATH=/opt/daw/lib", "LD_PRELOAD=/opt/daw/lib/hook.so", "GTK_PATH=/opt/daw/gtk",
        "GTK_MODULES=canberra", "GIO_MODULE_DIR=/opt/daw/gio", "GDK_BACKEND=wayland", "FONTCONFIG_FILE=/opt/daw/fc",
        "WEBKIT_INSPECTOR_SERVER=0.0.0.0:9222", "PYTHONPATH=/opt/daw/py", "LC_", "NOEQUALS"};
    EXPECT_EQ(oq::webview::helperEnvironment(daw, true),
              (std::vector<std::string>{"DISPLAY=:0", "HOME=/home/u", "LANG=de_DE.UTF-8", "LC_NUMERIC=C",
                                        "XDG_RUNTIME_DIR=/run/user/1000",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "GTK_IM_MODULE=ibus",
                                        "GDK_SCALE=2", "GDK_BACKEND=x11"}));
}

TEST(HelperEnvironment, AHelperWithoutASessionBusStartsNone) {
    struct Case {
        std::vector<std::string> inherited;
        bool busSocket;
        std::vector<std::string> address; // the helper's bus address entries
    };
    const std::string disabled = "DBUS_SESSION_BUS_ADDRESS=disabled:";
    const Case cases[] = {
        {{"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/b"}, false, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/b"}},
        // The bus GLib finds in the runtime folder by itself.
        {{"XDG_RUNTIME_DIR=/run/user/1"}, true, {}},
        // Nothing: GLib would start a bus for the display, outliving the window.
        {{"DISPLAY=:0"}, false, {disabled}},
        {{"DBUS_SESSION_BUS_ADDRESS="}, false, {disabled}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> address;
        for (const auto& e : oq::webview::helperEnvironment(c.inherited, c.busSocket))
            if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) address.push_back(e);
        EXPECT_EQ(address, c.address) << c.inherited[0] << " " << c.busSocket;
    }
}

TEST(HelperEnvironment, TheHelperLivesBesideTheModule) {
    EXPECT_EQ(oq::webview::helperPathBeside("/home/u/.vst3/Orquilo FX.vst3/Contents/x86_64-linux/Orquilo FX.so"),
              "/home/u/.vst3/Orquilo FX.vst3/Contents/x86_64-linux/orquilo-web-view");
    EXPECT_EQ(oq::webview::helperPathBeside("/usr/bin/program"), "/usr/bin/orquilo-web-view");
    EXPECT_EQ(oq::webview::helperPathBeside("relative"), "");
    // This test program is the module holding the code here.
    const std::string self = oq::webview::thisModulePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "oq_webview_tests");
}

TEST(HelperProtocol, MessagesReadAsBothSidesWriteThem) {
    struct Case {
        const char* bytes;
        bool valid;
        const char* verb;
        const char* argument;
    };
    const Case cases[] = {
        {"quit", true, "quit", ""},
        {"load http://127.0.0.1:1/s/", true, "load", "http://127.0.0.1:1/s/"},
        // The argument runs to the end, spaces, newlines and all.
        {"navigate 3 https://a.b/?q=x y\nz", true, "navigate", "3 https://a.b/?q=x y\nz"},
        {"size ", true, "size", ""},
        {"", false, "", ""},
        {" load x", false, "", ""},
        {"Load x", false, "", ""},
        {"lo-ad x", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto m = protocol::decode(c.bytes);
        ASSERT_EQ(m.has_value(), c.valid) << c.bytes;
        if (!m) continue;
        EXPECT_EQ(m->verb, c.verb);
        EXPECT_EQ(m->argument, c.argument);
        // Written back, the same bytes (an empty argument is written without
        // its space).
        if (!m->argument.empty() || std::string(c.bytes).find(' ') == std::string::npos) {
            EXPECT_EQ(protocol::encode(m->verb, m->argument), c.bytes);
        }
    }
    const auto pair = protocol::splitPair("12 http://x/ y");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, "12");
    EXPECT_EQ(pair->rest, "http://x/ y");
    EXPECT_FALSE(protocol::splitPair("12").has_value());
    EXPECT_FALSE(protocol::splitPair(" x").has_value());
}

TEST(HelperProtocol, NumbersAreExactDecimals) {
    struct Case {
        const char* text;
        unsigned long long max;
        std::optional<unsigned long long> value;
    };
    const Case cases[] = {
        {"0", 10, 0},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"007", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"18446744073709551615", ~0ULL, ~0ULL},
        {"18446744073709551616", ~0ULL, std::nullopt},
        {"4294967296", 4294967295ULL, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(protocol::parseNumber(c.text, c.max), c.value) << c.text;
}

} // namespace
