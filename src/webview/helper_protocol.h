// What a window and its web-view helper process say to each other over
// their socket (a SOCK_SEQPACKET pair, so every message arrives whole and
// alone): a verb, then optionally one space and an argument running to the
// message's end. Bytes are taken as they are; no escaping is needed, since
// a message's length is the packet's.
//
// Window to helper:
//   background #rrggbb   the colour shown before the page paints
//   agent <text>         the user agent of the page's requests
//   size <w> <h>         the view's size in device pixels
//   load <url>           load an address (the bridge's root)
//   allow <id>           let a pending navigation go ahead
//   deny <id>            refuse it
//   focus                give the page the keyboard
//   ping <n>             answered by pong <n>
//   quit                 end (closing the socket does too)
// Helper to window:
//   plug <window id>     the X window to embed (decimal)
//   navigate <id> <url>  a navigation waits for allow or deny
//   popup <url>          the page asked for a new window (none opens)
//   loaded <url>         a page finished loading
//   failed <text>        a load failed, or the helper cannot go on
//   crashed <text>       the page's web process ended
//   pong <n>
//
// Plain C++ (no JUCE): the helper links it too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oq::webview::helper {

// Largest message either side sends; a longer one is a fault of the sender.
// Addresses longer than kMaxAddress are refused by the helper without asking.
inline constexpr std::size_t kMaxMessage = 72 * 1024;
inline constexpr std::size_t kMaxAddress = 64 * 1024;

// The socket's number in the helper (the window puts its end there).
inline constexpr int kSocketFd = 3;

// The helper's file name, beside the plug-in's module in its bundle.
inline constexpr const char* kProgramName = "orquilo-web-view";

struct Message {
    std::string verb;
    std::string argument;

    bool operator==(const Message&) const = default;
};

// "verb" or "verb argument".
std::string encode(std::string_view verb, std::string_view argument = {});

// Nothing for an empty message or one whose verb is empty or holds other
// than lower-case letters.
std::optional<Message> decode(std::string_view bytes);

// An argument of two fields, "<first> <rest>" (a navigation's id and
// address, a size's width and height).
struct Pair {
    std::string first;
    std::string rest;
};
std::optional<Pair> splitPair(std::string_view argument);

// A decimal number in [0, max]; nothing for anything else (signs, spaces,
// leading zeros of longer numbers are refused so both sides agree exactly).
std::optional<unsigned long long> parseNumber(std::string_view text, unsigned long long max);

} // namespace oq::webview::helper
