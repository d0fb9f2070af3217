#include "page_bootstrap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "json_text.h"
#include "page_storage.h"

namespace oq::webview {

extern const char kBootstrapScript[];
extern const std::size_t kBootstrapScriptSize;

namespace {

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at + prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    return true;
}

// Position just after the opening tag `name` ("<head"), or npos. The tag's
// name must end there: "<header" is not "<head".
std::size_t afterTag(std::string_view html, std::string_view name) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (!startsWithNoCase(html, at, name)) continue;
        const auto next = at + name.size();
        if (next < html.size() && (html[next] == '>' || std::isspace(static_cast<unsigned char>(html[next])))) {
            const auto close = html.find('>', next);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
    }
    return std::string_view::npos;
}

struct AttributeValue {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    bool doubleQuoted = false;
};

// The value of attribute `name` in the tag text `tag` ("<meta ...>"); `at`
// is npos when absent.
AttributeValue attributeValue(std::string_view tag, std::string_view name) {
    for (std::size_t at = 0; (at = tag.find('=', at)) != std::string_view::npos; ++at) {
        auto end = at;
        while (end > 0 && std::isspace(static_cast<unsigned char>(tag[end - 1]))) --end;
        if (end < name.size() || !startsWithNoCase(tag, end - name.size(), name)) continue;
        const auto before = end - name.size();
        if (before == 0 || !std::isspace(static_cast<unsigned char>(tag[before - 1]))) continue;
        auto v = at + 1;
        while (v < tag.size() && std::isspace(static_cast<unsigned char>(tag[v]))) ++v;
        if (v >= tag.size()) break;
        if (tag[v] == '"' || tag[v] == '\'') {
            const auto close = tag.find(tag[v], v + 1);
            if (close == std::string_view::npos) break;
            return {v + 1, close - v - 1, tag[v] == '"'};
        }
        auto close = v;
        while (close < tag.size() && !std::isspace(static_cast<unsigned char>(tag[close])) && tag[close] != '>')
            ++close;
        return {v, close - v, false};
    }
    return {};
}

// `policy` with `source` added to its script-src directive, or to
// default-src when it has none (then default-src governs scripts).
std::string withScriptSource(std::string_view policy, std::string_view source) {
    std::size_t defaultEnd = std::string_view::npos;
    for (std::size_t start = 0; start <= policy.size();) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto nameStart = start;
        while (nameStart < end && std::isspace(static_cast<unsigned char>(policy[nameStart]))) ++nameStart;
        auto valueEnd = end;
        while (valueEnd > nameStart && std::isspace(static_cast<unsigned char>(policy[valueEnd - 1]))) --valueEnd;
        const auto directive = policy.substr(nameStart, valueEnd - nameStart);
        const auto nameLength = std::min(directive.find_first_of(" \t\r\n\f"), directive.size());
        const auto insert = [&](std::size_t at) {
            return std::string(policy.substr(0, at)) + " " + std::string(source) + std::string(policy.substr(at));
        };
        if (nameLength == 10 && startsWithNoCase(directive, 0, "script-src")) return insert(valueEnd);
        if (nameLength == 11 && startsWithNoCase(directive, 0, "default-src")) defaultEnd = valueEnd;
        start = end + 1;
    }
    if (defaultEnd == std::string_view::npos) return std::string(policy);
    return std::string(policy.substr(0, defaultEnd)) + " " + std::string(source) +
           std::string(policy.substr(defaultEnd));
}

// Every policy the page declares itself (<meta http-equiv=
// "Content-Security-Policy">) also names the nonce: both that policy and the
// served one must let the bootstrap run.
std::string withNonceInPagePolicies(std::string html, std::string_view nonce) {
    // Single quotes would end a single-quoted or unquoted value; the
    // character reference reads as the same quote.
    const std::string quoted = "'nonce-" + std::string(nonce) + "'";
    const std::string referenced = "&#39;nonce-" + std::string(nonce) + "&#39;";
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (!startsWithNoCase(html, at, "<meta") || at + 5 >= html.size() ||
            !std::isspace(static_cast<unsigned char>(html[at + 5])))
            continue;
        const auto close = html.find('>', at);
        if (close == std::string::npos) break;
        const std::string_view tag(html.data() + at, close - at);
        const auto equiv = attributeValue(tag, "http-equiv");
        if (equiv.at == std::string_view::npos || equiv.length != 23 ||
            !startsWithNoCase(tag, equiv.at, "content-security-policy"))
            continue;
        const auto content = attributeValue(tag, "content");
        if (content.at == std::string_view::npos) continue;
        const auto policy =
            withScriptSource(tag.substr(content.at, content.length), content.doubleQuoted ? quoted : referenced);
        html.replace(at + content.at, content.length, policy);
    }
    return html;
}

} // namespace

std::string bootstrapScript(std::string_view messageBase, const juce::var& initialisationData,
                            const juce::var& storedItems) {
    const std::string_view source(kBootstrapScript, kBootstrapScriptSize);
    const std::array<std::pair<std::string_view, std::string>, 4> fills{{
        {"__OQ_BASE__", toJsonText(juce::String(std::string(messageBase)))},
        {"__OQ_INIT__", toJsonText(initialisationData)},
        {"__OQ_STORAGE__", toJsonText(storedItems)},
        {"__OQ_STORAGE_LIMIT__", std::to_string(PageStorage::kPageLimitUnits)},
    }};
    // One pass over the template, so filled-in text is never searched again.
    std::string out;
    out.reserve(source.size() + 4096);
    std::size_t at = 0;
    while (at < source.size()) {
        bool filled = false;
        if (source.compare(at, 4, "__OQ") == 0) {
            for (const auto& [name, value] : fills) {
                if (source.compare(at, name.size(), name) == 0) {
                    out += value;
                    at += name.size();
                    filled = true;
                    break;
                }
            }
        }
        if (!filled) out += source[at++];
    }
    return out;
}

std::string insertBootstrap(std::string_view html, std::string_view script, std::string_view nonce) {
    const std::string nonceAttribute = " nonce=\"" + std::string(nonce) + "\"";
    std::string tagged;
    tagged.reserve(html.size() + 256);
    for (std::size_t at = 0; at < html.size();) {
        if (html[at] == '<' && startsWithNoCase(html, at, "<script")) {
            const auto next = at + 7;
            if (next < html.size() &&
                (html[next] == '>' || html[next] == '/' || std::isspace(static_cast<unsigned char>(html[next])))) {
                tagged += html.substr(at, 7);
                tagged += nonceAttribute;
                at = next;
                continue;
            }
        }
        tagged += html[at++];
    }

    std::string element = "<script" + nonceAttribute + ">";
    element += script;
    element += "</script>";

    tagged = withNonceInPagePolicies(std::move(tagged), nonce);

    std::size_t insertAt = afterTag(tagged, "<head");
    if (insertAt == std::string::npos) insertAt = afterTag(tagged, "<html");
    if (insertAt == std::string::npos) insertAt = afterTag(tagged, "<!doctype");
    if (insertAt == std::string::npos) insertAt = 0;
    tagged.insert(insertAt, element);
    return tagged;
}

} // namespace oq::webview
