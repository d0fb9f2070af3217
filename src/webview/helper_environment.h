// Where the web-view helper is and what it starts with.
//
// The helper ships beside the plug-in's module inside its bundle, so it is
// found from the module's own path, never from PATH or a setting.
//
// It starts from a clean environment: a DAW runs with its own library
// paths, preloads, GTK and GIO module folders and font settings, any of
// which can break or hijack GTK and WebKit in a fresh process. Only what a
// desktop session needs passes (display, home, locale, XDG folders, session
// bus, input method, scaling, accessibility switches); GDK is told to use
// X11, since the window embeds an X window. Without a reachable session bus
// the helper gets an address GLib refuses at once, so that nothing starts
// a bus on demand for it (one that would outlive the window).
//
// Plain C++ (no JUCE). Any thread.
#pragma once

#include <string>
#include <vector>

namespace oq::webview {

// "NAME=value" entries from `inherited` (the process's environment), in
// their order, the kept ones unchanged, then what the helper needs added.
// `busSocketExists` says whether "$XDG_RUNTIME_DIR/bus" exists (the
// session bus GLib finds without an address).
std::vector<std::string> helperEnvironment(const std::vector<std::string>& inherited, bool busSocketExists);

// The process's own environment, and whether its runtime folder holds a bus.
std::vector<std::string> helperEnvironment();

// The helper's path beside `modulePath` (a shared object or a program).
std::string helperPathBeside(const std::string& modulePath);

// The file of the module (shared object or program) that holds this code,
// links resolved; empty when unknown.
std::string thisModulePath();

} // namespace oq::webview
