// A screenshot written as a PNG file for review. Header only: the programs
// that take screenshots link different JUCE builds (the plug-ins' and the
// VST3 host's), so each compiles its own copy against the JUCE it has.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "support/x_screen.h"

namespace oqtest::x11 {

// Replaces `file` (creating its folder); false when nothing could be written.
inline bool savePng(const Screenshot& shot, const juce::File& file) {
    if (shot.pixels.empty()) return false;
    juce::Image image(juce::Image::RGB, shot.width, shot.height, false);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) image.setPixelAt(x, y, juce::Colour(0xff000000u | shot.at(x, y)));
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace oqtest::x11
