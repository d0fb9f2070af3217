#include "helper_environment.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "helper_protocol.h"

extern char** environ;

namespace oq::webview {

namespace {

// Names passed as they are.
constexpr std::string_view kKept[] = {"DISPLAY", "XAUTHORITY", "HOME", "USER", "LOGNAME", "PATH", "SHELL", "TMPDIR",
                                      "TZ", "LANG", "LANGUAGE", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                      "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                      "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
                                      // Typing in the page's fields with the user's input method.
                                      "GTK_IM_MODULE", "XMODIFIERS",
                                      // The desktop's scaling, and the user's choice about accessibility.
                                      "GDK_SCALE", "GDK_DPI_SCALE", "NO_AT_BRIDGE", "GTK_A11Y"};

// GLib reports this address's transport as unknown at once.
constexpr const char* kNoBus = "DBUS_SESSION_BUS_ADDRESS=disabled:";

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

bool kept(std::string_view name) {
    if (name.substr(0, 3) == "LC_") return true;
    for (const auto k : kKept)
        if (name == k) return true;
    return false;
}

} // namespace

std::vector<std::string> helperEnvironment(const std::vector<std::string>& inherited, bool busSocketExists) {
    std::vector<std::string> out;
    bool busAddress = false;
    for (const auto& entry : inherited) {
        if (entry.find('=') == std::string::npos) continue;
        const auto name = nameOf(entry);
        if (!kept(name)) continue;
        if (name == "DBUS_SESSION_BUS_ADDRESS") {
            if (entry.size() == name.size() + 1) continue;
            busAddress = true;
        }
        out.push_back(entry);
    }
    out.emplace_back("GDK_BACKEND=x11");
    if (!busAddress && !busSocketExists) out.emplace_back(kNoBus);
    return out;
}

std::vector<std::string> helperEnvironment() {
    std::vector<std::string> inherited;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
    bool bus = false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        bus = ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    return helperEnvironment(inherited, bus);
}

std::string helperPathBeside(const std::string& modulePath) {
    const auto slash = modulePath.rfind('/');
    if (slash == std::string::npos) return {};
    return modulePath.substr(0, slash + 1) + helper::kProgramName;
}

std::string thisModulePath() {
    Dl_info info{};
    // Any address inside this module names it: a plug-in's shared object,
    // or the program itself when the code is linked into one.
    if (::dladdr(reinterpret_cast<void*>(&thisModulePath), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        char resolved[PATH_MAX];
        if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
    }
    // The program's own entry may be named relatively (as it was started).
    char exe[PATH_MAX];
    if (::realpath("/proc/self/exe", exe) != nullptr) return exe;
    return {};
}

} // namespace oq::webview
