// The native window's colours: every part of the editor's own interface
// (top bar, parameter grid, library panel, status line) draws from these,
// so the window reads as one surface. The web face has its own palette in
// the host page.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace oqhost {

inline const juce::Colour kWindowColour{0xff1b1d22};   // window and list background
inline const juce::Colour kSurfaceColour{0xff24272d};  // top bar, selected and playing rows
inline const juce::Colour kLineColour{0xff30343b};     // separators and the empty card's outline
inline const juce::Colour kTextColour{0xffe7eaee};     // names and titles
inline const juce::Colour kAccentColour{0xff38c6b4};   // knobs, saved and playing audio
inline const juce::Colour kAccentTint{0x5938c6b4};     // the chosen tab
inline const juce::Colour kBackdropColour{0xff0e0e11}; // behind the web face
inline const juce::Colour kDim{0xff8b93a0};            // secondary text
inline const juce::Colour kWarn{0xffe8a33b};           // error messages in the status line

} // namespace oqhost
