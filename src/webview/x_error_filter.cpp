#include "x_error_filter.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <array>
#include <atomic>

namespace oq::webview {

namespace {

// More windows than any DAW shows of one plug-in at once.
constexpr int kSlots = 64;

std::array<std::atomic<unsigned long>, kSlots> guarded{};
std::atomic<XErrorHandler> previous{nullptr};
int users = 0;
bool installed = false;

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

// Xlib as the process already has it (JUCE opens it at run time too);
// nothing when it is not there.
SetErrorHandler setErrorHandler() {
    static const SetErrorHandler function = [] {
        void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (x11 == nullptr) x11 = ::dlopen("libX11.so.6", RTLD_LAZY);
        return x11 != nullptr ? reinterpret_cast<SetErrorHandler>(::dlsym(x11, "XSetErrorHandler")) : nullptr;
    }();
    return function;
}

int filter(Display* display, XErrorEvent* event) {
    for (const auto& window : guarded)
        if (window.load(std::memory_order_acquire) == event->resourceid && event->resourceid != 0) return 0;
    const XErrorHandler next = previous.load(std::memory_order_acquire);
    return next != nullptr ? next(display, event) : 0;
}

// This module stays mapped for the rest of the process: a handler chain may
// hold the filter's address.
void stayLoaded() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&filter), &self) != 0 && self.dli_fname != nullptr)
        (void)::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

ForeignWindowGuard::ForeignWindowGuard(unsigned long window) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        unsigned long expected = 0;
        if (guarded[static_cast<std::size_t>(i)].compare_exchange_strong(expected, window)) slot_ = i;
    }
    if (users++ == 0 && !installed) {
        if (const auto set = setErrorHandler()) {
            stayLoaded();
            previous.store(set(&filter), std::memory_order_release);
            installed = true;
        }
    }
}

ForeignWindowGuard::~ForeignWindowGuard() {
    if (slot_ >= 0) guarded[static_cast<std::size_t>(slot_)].store(0, std::memory_order_release);
    if (--users > 0 || !installed) return;
    const auto set = setErrorHandler();
    const XErrorHandler before = previous.load(std::memory_order_acquire);
    const XErrorHandler current = set(before);
    if (current != &filter) {
        // Someone installed a handler after the filter, and may hand errors
        // on to it: theirs goes back, and the filter stays in their chain.
        set(current);
        return;
    }
    installed = false;
}

} // namespace oq::webview
