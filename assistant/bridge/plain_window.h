// The assistant's window when it shows no page: which of the reasons it is,
// what the user can do about it, and that message laid out as a window of
// ours (the mark, a heading, wrapped text and the technical detail, on a
// card in the middle of the window's own background).
//
// Threads: the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace oq {

// Why the window shows no page.
enum class NoPage {
    switchedOff,   // OQ_HOST_NO_WEBVIEW=1 where the DAW runs
    helperMissing, // no web-view helper program beside the plug-in
    serverFailed,  // the page's loopback server did not start
    webKitMissing, // the helper could not start: WebKitGTK is not installed
    helperEnded,   // the helper ended, crashed or stopped answering
    pageSilent,    // the page never called in
};

// Why this machine gave the window no web view at all: switched off, else
// no helper program beside this module, else the page's server.
NoPage noPageWithoutFace();

// Why a web view gave up, from the reason it gave (webview/web_view.h): a
// helper the dynamic loader could not start (status 127) lacks WebKitGTK; a
// page that made no call did not answer; anything else ended the helper.
NoPage noPageFromFailure(const juce::String& reason);

struct PlainMessage {
    juce::String heading;
    juce::String body;
    juce::String command; // a command to type, shown apart; "" when none
    juce::String detail;  // the technical reason, "" when there is none
};

// The words for a reason; `detail` is what the web view reported, if anything.
PlainMessage plainMessage(NoPage why, const juce::String& detail);

class PlainWindowView : public juce::Component {
  public:
    static constexpr juce::uint32 kCard = 0xff131319, kCardLine = 0xff24242c;
    static constexpr juce::uint32 kHeading = 0xfff4f4f6, kBody = 0xffb4b4bd, kDetail = 0xff70707a;
    static constexpr juce::uint32 kCommandBox = 0xff0b0b10, kCommand = 0xffe2e2e8;
    static constexpr int kMaxCardWidth = 580, kPadding = 36, kMark = 48;

    PlainWindowView();
    void show(PlainMessage message);
    const PlainMessage& message() const noexcept { return message_; }
    // Where the card lies in the view, for its size now.
    juce::Rectangle<int> cardBounds() const;

    void paint(juce::Graphics& g) override;

  private:
    struct Blocks {
        juce::TextLayout heading, body, detail;
        juce::Font commandFont;
        float commandWidth = 0.0f, commandHeight = 0.0f;
        float height = 0.0f;
    };
    Blocks layOut(float width) const;

    PlainMessage message_;
    juce::Image mark_;
};

} // namespace oq
