/*
 * Talks to the X server through plain Xlib, either to register atom names or to copy part of the
 * root window into a pixel vector. Each function opens its own connection to the default display,
 * and they share no state. The atoms have to be made before the first window that looks them up.
 */
#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <unordered_set>

namespace oqtest::x11 {

bool makeWindowManagerAtoms() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    // Passing False makes the server create a name it lacks and return the existing atom
    // otherwise. The results are dropped because only their existence matters.
    for (const char* name : {"CLIPBOARD",
                             "KWM_WIN_DECORATION",
                             "TARGETS",
                             "UTF8_STRING",
                             "WM_CHANGE_STATE",
                             "WM_DELETE_WINDOW",
                             "WM_PROTOCOLS",
                             "WM_STATE",
                             "WM_TAKE_FOCUS",
                             "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                             "_MOTIF_WM_HINTS",
                             "_NET_ACTIVE_WINDOW",
                             "_NET_FRAME_EXTENTS",
                             "_NET_WM_ACTION_CLOSE",
                             "_NET_WM_ACTION_FULLSCREEN",
                             "_NET_WM_ACTION_MINIMIZE",
                             "_NET_WM_ACTION_RESIZE",
                             "_NET_WM_ALLOWED_ACTIONS",
                             "_NET_WM_ICON",
                             "_NET_WM_PID",
                             "_NET_WM_PING",
                             "_NET_WM_STATE",
                             "_NET_WM_STATE_ABOVE",
                             "_NET_WM_STATE_FULLSCREEN",
                             "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_STATE_MAXIMIZED_HORZ",
                             "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_USER_TIME",
                             "_NET_WM_WINDOW_TYPE",
                             "_NET_WM_WINDOW_TYPE_COMBO",
                             "_NET_WM_WINDOW_TYPE_NORMAL",
                             "_NET_WORKAREA",
                             "_WIN_HINTS",
                             "_XEMBED",
                             "_XEMBED_INFO"})
        XInternAtom(display, name, False);
    XSync(display, False);
    return true;
}

// Gives 0 for an empty screenshot, which sets a failed grab apart from a blank window.
std::size_t Screenshot::distinctColours() const {
    return std::unordered_set<std::uint32_t>(pixels.begin(), pixels.end()).size();
}

Screenshot grabScreen(int x, int y, int width, int height) {
    Screenshot shot;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return shot;
    const auto root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    x = std::clamp(x, 0, attributes.width);
    y = std::clamp(y, 0, attributes.height);
    // Limits the width to what remains right of x: on a screen 1280 wide, x 1200 and width 200
    // give 80. An x at or past the right edge gives 0, and the shot stays empty.
    const int w = std::min(width < 0 ? attributes.width : width, attributes.width - x);
    const int h = std::min(height < 0 ? attributes.height : height, attributes.height - y);
    if (w > 0 && h > 0) {
        // An image of the root window includes the visible windows on it. A null result leaves the
        // shot at 0 by 0.
        if (XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      AllPlanes, ZPixmap)) {
            shot.width = w;
            shot.height = h;
            shot.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            // Rows form the outer loop to match the y * width + x indexing in at(). The mask keeps
            // the low 24 bits, which read as 0xRRGGBB on a visual with eight bits per channel and
            // red highest.
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col)
                    shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xffffff));
            // Frees the image and its data, which is possible here because the pixels have been
            // copied.
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return shot;
}

} // namespace oqtest::x11
