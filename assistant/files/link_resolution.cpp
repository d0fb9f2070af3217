/*
 * Turns an absolute path into one without links by walking it from "/" one component at a time and
 * asking the system about each. resolveInto calls itself for the folder part of a link's target,
 * so links inside a target are followed too. One hop budget passes by reference through every
 * level, which is what ends a loop.
 */
#include "link_resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace oq::paths {

namespace {

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const auto next = path.find('/', i);
        const auto end = next == std::string::npos ? path.size() : next;
        if (end > i) parts.emplace_back(path, i, end - i);
        i = end + 1;
    }
    return parts;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Three outcomes: nothing when lstat fails (a missing component) or finds no link, the target's
// text, or an empty string when the target cannot be read or fills all 4096 bytes and may be cut
// short.
std::optional<std::string> linkTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::string target(4096, '\0');
    const auto n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return std::string(); // unreadable: refused by the caller
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Appends the components of `rest` to the resolved folder `current`.
bool resolveInto(std::string& current, const std::string& rest, int& budget) {
    for (const auto& part : split(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            current = parentOf(current);
            continue;
        }
        std::string next = join(current, part);
        for (int hops = 0;; ++hops) {
            const auto target = linkTarget(next);
            if (!target) break;
            // `hops` starts again for each component while `budget` does not, so the ninth link of
            // one chain or the 41st of the whole walk is refused.
            if (target->empty() || hops >= kMaxLinkHops || --budget < 0) return false;
            // A relative target is taken from the folder that holds the link.
            std::string folder = target->front() == '/' ? std::string("/") : current;
            // With "/a/l" pointing to "../b/c", `leading` "../b" takes `folder` from "/a" to "/b",
            // and `next` becomes "/b/c", which the loop then tests for being a link itself.
            const auto slash = target->rfind('/');
            const std::string leading = slash == std::string::npos ? std::string() : target->substr(0, slash);
            const std::string last = slash == std::string::npos ? *target : target->substr(slash + 1);
            if (!resolveInto(folder, leading, budget)) return false;
            current = folder;
            if (last.empty() || last == ".") {
                next = current;
            } else if (last == "..") {
                next = parentOf(current);
            } else {
                next = join(current, last);
                continue;
            }
            // `next` is a resolved folder already.
            break;
        }
        current = next;
    }
    return true;
}

} // namespace

std::optional<std::string> resolveLinks(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
    std::string current = "/";
    int budget = kMaxTotalHops;
    if (!resolveInto(current, absolutePath, budget)) return std::nullopt;
    return current;
}

bool isStrictlyBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // The character after the prefix must be a separator, so "/a/bc" is not below "/a/b".
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

} // namespace oq::paths
