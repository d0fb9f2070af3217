// The X display of a windowed test under Xvfb, without JUCE (the tests link
// different JUCE builds): preparing a bare server for JUCE's windows, and
// reading back what is on screen.
#pragma once

#include <cstdint>
#include <vector>

namespace oqtest::x11 {

// A bare Xvfb has no window manager, so the atoms one would have made do not
// exist, and JUCE (which only looks them up) would send atom 0 to the
// server. Making them first gives JUCE a screen like a desktop's. The
// connection is left open: a server resets (forgetting its atoms) when its
// last client leaves. False when there is no display.
bool makeWindowManagerAtoms();

// A rectangle of the screen, 0xRRGGBB per pixel, row by row.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    // How many different colours it holds (a blank window has one).
    std::size_t distinctColours() const;
};

// The screen's rectangle at (x, y) of the given size, clipped to the
// screen; a negative size means up to the screen's edge. Empty when there is
// no display.
Screenshot grabScreen(int x = 0, int y = 0, int width = -1, int height = -1);

} // namespace oqtest::x11
