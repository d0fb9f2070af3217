/*
 * Cuts messages at their first space only, so later spaces stay in the argument. decode takes the
 * verb off, and splitPair can then divide the argument by the same rule.
 */
#include "helper_protocol.h"

namespace oq::webview::helper {

std::string encode(std::string_view verb, std::string_view argument) {
    std::string out(verb);
    if (!argument.empty()) {
        out += ' ';
        out += argument;
    }
    return out;
}

std::optional<Message> decode(std::string_view bytes) {
    const auto space = bytes.find(' ');
    // Without a space, `space` is npos and the whole message is the verb.
    const std::string_view verb = bytes.substr(0, space);
    if (verb.empty()) return std::nullopt;
    for (const char c : verb)
        if (c < 'a' || c > 'z') return std::nullopt;
    Message message;
    message.verb = std::string(verb);
    if (space != std::string_view::npos) message.argument = std::string(bytes.substr(space + 1));
    return message;
}

std::optional<Pair> splitPair(std::string_view argument) {
    const auto space = argument.find(' ');
    // The first field may not be empty but the rest may: "7 " gives "7" and "".
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    return Pair{std::string(argument.substr(0, space)), std::string(argument.substr(space + 1))};
}

std::optional<unsigned long long> parseNumber(std::string_view text, unsigned long long max) {
    // Twenty digits are as many as the largest 64-bit value has. "0" passes, "07" does not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned long long>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace oq::webview::helper
