/*
 * Pure predicates that test ids and version strings character by character, returning false for
 * anything malformed and leaving the error to the caller. The letter and digit tests compare plain
 * ranges, so the process locale plays no part and upper case fails everywhere.
 */
#include "package/identifiers.h"

#include <cstddef>

namespace oq {
namespace {

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A lower-case letter, then up to maxLength - 1 of [a-z0-9_].
bool lowerIdent(std::string_view text, std::size_t maxLength) {
    // The empty test must stay ahead of text[0], which has no character to read in an empty view.
    if (text.empty() || text.size() > maxLength || !isLower(text[0])) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (!isLower(c) && !isDigit(c) && c != '_') return false;
    }
    return true;
}

// 0|[1-9][0-9]*
bool decimalWithoutLeadingZero(std::string_view part) {
    if (part.empty()) return false;
    // A leading zero passes only as the whole part: "0" is accepted, "01" is not. Digits are never
    // converted to a number, so a long part cannot overflow.
    if (part[0] == '0') return part.size() == 1;
    for (const char c : part)
        if (!isDigit(c)) return false;
    return true;
}

} // namespace

bool matchesId(std::string_view text) {
    return lowerIdent(text, 32);
}

bool matchesNodeId(std::string_view text) {
    return lowerIdent(text, 24);
}

bool matchesPluginId(std::string_view text) {
    constexpr std::string_view kPrefix = "oqp_";
    if (text.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view rest = text.substr(kPrefix.size());
    // The limits count what follows the prefix, so a whole id has 12 to 28 characters.
    if (rest.size() < 8 || rest.size() > 24) return false;
    for (const char c : rest)
        if (!isLower(c) && !isDigit(c)) return false;
    return true;
}

bool matchesPresetId(std::string_view text) {
    if (text.empty() || text.size() > 48) return false;
    // A digit may lead here, unlike in lowerIdent, but a hyphen may not: "808-kick" passes,
    // "-kick" fails.
    if (!isLower(text[0]) && !isDigit(text[0])) return false;
    for (const char c : text)
        if (!isLower(c) && !isDigit(c) && c != '-') return false;
    return true;
}

bool matchesVersion(std::string_view text) {
    const std::size_t dot1 = text.find('.');
    if (dot1 == std::string_view::npos) return false;
    const std::size_t dot2 = text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return false;
    if (text.find('.', dot2 + 1) != std::string_view::npos) return false;
    // Exactly two dots are known by now. For "1.20.3" they sit at 1 and 4, so the middle part is
    // substr(2, 2), "20". An empty part, as in "1..3", fails in the helper.
    return decimalWithoutLeadingZero(text.substr(0, dot1)) &&
           decimalWithoutLeadingZero(text.substr(dot1 + 1, dot2 - dot1 - 1)) &&
           decimalWithoutLeadingZero(text.substr(dot2 + 1));
}

} // namespace oq
