// Keeps X errors about a helper's window away from the DAW.
//
// The window a helper embeds belongs to the helper's display connection: if
// the helper dies, the X server destroys it at once, and the embedding's
// next request about it (a resize, a focus message, letting it go) fails
// with BadWindow. A plug-in installs no X error handler of its own, so such
// an error reaches the DAW's, and many DAWs, like Xlib's default handler,
// end the process on any X error. While a guard lives, errors that name its
// window are dropped; every other error goes on to the handler that was
// there before.
//
// The filter is installed with the first guard and taken out with the last
// (when nobody installed a handler after it). Once installed, this module
// stays loaded until the process ends, so that a handler left in a chain
// never points into unloaded code.
//
// Message thread. The filter itself runs on whichever thread reads the
// error and takes no lock.
#pragma once

namespace oq::webview {

class ForeignWindowGuard {
  public:
    explicit ForeignWindowGuard(unsigned long window);
    ~ForeignWindowGuard();
    ForeignWindowGuard(const ForeignWindowGuard&) = delete;
    ForeignWindowGuard& operator=(const ForeignWindowGuard&) = delete;

  private:
    int slot_ = -1;
};

} // namespace oq::webview
