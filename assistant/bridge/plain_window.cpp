/*
 * Works out why no page can be shown, turns that reason into words and draws them as a centred
 * card. noPageWithoutFace probes the machine, while noPageFromFailure reads the text a web view
 * gave up with; plainMessage takes either result. PlainWindowView keeps only the message and the
 * mark: the layout is computed afresh from the current width whenever the card is measured or
 * painted, so a resize needs no bookkeeping.
 */
#include "plain_window.h"

#include "webview/web_view_support.h"

#include <BinaryData.h>

#include <unistd.h>

namespace oq {

namespace {

// What a user installs; the README names the same package.
constexpr const char* kWebKitPackage = "libwebkit2gtk-4.0-37";

// The font list is searched on the first call only, so a font installed later isn't noticed while
// the module stays loaded.
juce::Font pageFont(float size, int style) {
    // The page's own face when the system has it, like the page.
    static const bool manrope = juce::Font::findAllTypefaceNames().contains("Manrope");
    return manrope ? juce::Font("Manrope", size, style) : juce::Font(size, style);
}

juce::TextLayout layoutOf(const juce::String& text, const juce::Font& font, juce::uint32 colour, float width,
                          float lineSpacing) {
    juce::TextLayout layout;
    // An empty text gives a layout of zero height that draws nothing, so callers may add its
    // height without a test.
    if (text.isEmpty()) return layout;
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.setJustification(juce::Justification::horizontallyCentred);
    s.setLineSpacing(lineSpacing);
    s.append(text, font, juce::Colour(colour));
    layout.createLayout(s, width);
    return layout;
}

} // namespace

NoPage noPageWithoutFace() {
    // Only the exact value "1" counts; "0", "true" or an empty value leaves the web view on.
    if (const char* off = std::getenv("OQ_HOST_NO_WEBVIEW"); off != nullptr && juce::String(off) == "1")
        return NoPage::switchedOff;
    const juce::File helper = oq::webview::helperBesideThisModule();
    // A helper that exists but lacks execute permission counts as missing, since it could not be
    // started.
    if (!helper.existsAsFile() || ::access(helper.getFullPathName().toRawUTF8(), X_OK) != 0)
        return NoPage::helperMissing;
    // Reached by elimination, not by a test of the server, so the answer means something only when
    // no face could be made.
    return NoPage::serverFailed;
}

// The match is on the wording of the reason: if the web view's texts change, these cases fall
// through to helperEnded.
NoPage noPageFromFailure(const juce::String& reason) {
    if (reason.contains("exited with status 127")) return NoPage::webKitMissing;
    if (reason.startsWith("the page made no call")) return NoPage::pageSilent;
    return NoPage::helperEnded;
}

PlainMessage plainMessage(NoPage why, const juce::String& detail) {
    const juce::String again = "Close this window and open it again.";
    switch (why) {
    case NoPage::switchedOff:
        // The detail is left out here, because the user's own setting explains the whole case.
        return {"The assistant's window is switched off",
                "OQ_HOST_NO_WEBVIEW=1 is set where your DAW runs, which turns the window's web view off. Start "
                "the DAW without it to use the assistant here. Audio still passes through this plug-in as usual.",
                {},
                {}};
    case NoPage::helperMissing:
        return {"Part of the assistant is missing",
                "The program that shows this window is not in the plug-in's folder. Copy the whole Orquilo "
                "Plugin.vst3 folder into ~/.vst3 again, then restart your DAW.",
                {},
                detail};
    case NoPage::serverFailed:
        return {"The assistant's window could not start",
                "It could not open the local connection its page runs on. " + again +
                    " If this keeps happening, restart your DAW.",
                {},
                detail};
    case NoPage::webKitMissing:
        // The body ends in a colon because the command follows it in a box of its own; `again` is
        // lower-cased to continue the sentence.
        return {"The assistant needs WebKitGTK",
                juce::String("Its window is a web page shown with WebKitGTK, which this computer does not have. "
                             "Install the package ") +
                    kWebKitPackage + ", then " + again.toLowerCase() + " On Debian and Ubuntu:",
                juce::String("sudo apt install ") + kWebKitPackage, detail};
    case NoPage::helperEnded:
        return {
            "The assistant's window stopped", "The web view that showed it ended unexpectedly. " + again, {}, detail};
    case NoPage::pageSilent:
        return {"The assistant's page did not answer",
                "Its page did not start in time, which can happen while the computer is very busy. " + again,
                {},
                detail};
    }
    // The switch has no default, so a compiler can warn when a new reason lacks its words. The
    // empty message returned here has no heading, and paint draws nothing for it.
    return {};
}

PlainWindowView::PlainWindowView() {
    // Neither the view nor its children take clicks; they go to whatever lies behind.
    setInterceptsMouseClicks(false, false);
    int size = 0;
    if (const char* png = BinaryData::getNamedResource("logomark_png", size); png != nullptr && size > 0)
        mark_ = juce::ImageCache::getFromMemory(png, size);
}

void PlainWindowView::show(PlainMessage message) {
    message_ = std::move(message);
    repaint();
}

// Measures the blocks for a text width. The gaps summed into the height (20, 10, 14, 16) are
// repeated as paint moves down the card, so a change to one needs the same change there. With a
// heading 26 high, a body 60 high and neither command nor detail, the height is 48 + 20 + 26 + 10
// + 60 = 164.
PlainWindowView::Blocks PlainWindowView::layOut(float width) const {
    Blocks b;
    b.heading = layoutOf(message_.heading, pageFont(22.0f, juce::Font::bold), kHeading, width, 0.0f);
    b.body = layoutOf(message_.body, pageFont(15.0f, juce::Font::plain), kBody, width, 5.0f);
    b.detail = layoutOf(message_.detail.isEmpty() ? juce::String() : "Details: " + message_.detail,
                        pageFont(12.0f, juce::Font::plain), kDetail, width, 3.0f);
    b.commandFont = juce::Font(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
    if (message_.command.isNotEmpty()) {
        // Leaves 16 at each side of the command, but the box never grows wider than the text
        // column.
        b.commandWidth = juce::jmin(width, b.commandFont.getStringWidthFloat(message_.command) + 32.0f);
        b.commandHeight = b.commandFont.getHeight() + 18.0f;
    }
    b.height = static_cast<float>(kMark) + 20.0f + b.heading.getHeight() + 10.0f + b.body.getHeight() +
               (message_.command.isEmpty() ? 0.0f : 14.0f + b.commandHeight) +
               (message_.detail.isEmpty() ? 0.0f : 16.0f + b.detail.getHeight());
    return b;
}

juce::Rectangle<int> PlainWindowView::cardBounds() const {
    // At least 32 stays free at each side: a view 1200 wide gives a card of 580 and text of 508, a
    // view 600 wide gives 536 and 464.
    const int width = juce::jmin(kMaxCardWidth, getWidth() - 2 * 32);
    const auto blocks = layOut(static_cast<float>(width - 2 * kPadding));
    const int height = juce::roundToInt(blocks.height) + 2 * kPadding;
    return getLocalBounds().withSizeKeepingCentre(width, height);
}

void PlainWindowView::paint(juce::Graphics& g) {
    if (message_.heading.isEmpty()) return;
    const auto card = cardBounds().toFloat();
    g.setColour(juce::Colour(kCard));
    g.fillRoundedRectangle(card, 16.0f);
    g.setColour(juce::Colour(kCardLine));
    // A line is drawn centred on its path, so the half-pixel inset keeps the one-pixel border
    // inside the card.
    g.drawRoundedRectangle(card.reduced(0.5f), 16.0f, 1.0f);

    const auto inner = card.reduced(static_cast<float>(kPadding));
    // The inner width equals the one cardBounds measured with, so the text wraps the same way and
    // fits the card's height.
    const auto blocks = layOut(inner.getWidth());
    float y = inner.getY();
    if (mark_.isValid()) {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(mark_, juce::Rectangle<float>(static_cast<float>(kMark), static_cast<float>(kMark))
                               .withCentre({inner.getCentreX(), y + kMark / 2.0f}));
    }
    // Moves on even when there is no valid mark, since layOut counts its space regardless.
    y += kMark + 20.0f;
    blocks.heading.draw(g, {inner.getX(), y, inner.getWidth(), blocks.heading.getHeight()});
    y += blocks.heading.getHeight() + 10.0f;
    blocks.body.draw(g, {inner.getX(), y, inner.getWidth(), blocks.body.getHeight()});
    y += blocks.body.getHeight();
    if (message_.command.isNotEmpty()) {
        y += 14.0f;
        const auto box = juce::Rectangle<float>(blocks.commandWidth, blocks.commandHeight)
                             .withCentre({inner.getCentreX(), y + blocks.commandHeight / 2.0f});
        g.setColour(juce::Colour(kCommandBox));
        g.fillRoundedRectangle(box, 8.0f);
        g.setColour(juce::Colour(kCardLine));
        g.drawRoundedRectangle(box.reduced(0.5f), 8.0f, 1.0f);
        g.setColour(juce::Colour(kCommand));
        g.setFont(blocks.commandFont);
        // The last argument lets a command too long for its box end in an ellipsis.
        g.drawText(message_.command, box, juce::Justification::centred, true);
        y += blocks.commandHeight;
    }
    if (message_.detail.isNotEmpty())
        blocks.detail.draw(g, {inner.getX(), y + 16.0f, inner.getWidth(), blocks.detail.getHeight()});
}

} // namespace oq
