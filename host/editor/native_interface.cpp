// The editor's native interface, used when no web face can be shown: the top
// bar, the parameter grid in its scrolling viewport, the keyboard strip and
// the place of the library panel; with a face, only the backdrop and the
// face's bounds.
#include "host/editor/host_editor.h"

#include <algorithm>

#include "host/core/slot_parameter.h"

namespace oqhost {

namespace {

// Shared by paint() and resized(): the painted bar and the controls placed on it must agree on
// this height.
constexpr int kBarHeight = 48;
constexpr int kKeyboardHeight = 72;
// The controls in layoutContent are sized to fit this cell. A slider starts at y 16 and is 76
// high, so it ends at 92 of 96; across, it runs from 8 to 110 of 118.
constexpr int kCellWidth = 118, kCellHeight = 96;
// Holds a group label, which starts 6 down and is 18 high, so it ends at 24 of 26.
constexpr int kHeaderBand = 26;
constexpr int kEmptyGridHeight = 40;

// No group text can equal it, so the first parameter always opens a header.
const juce::String kNoGroup = juce::String::charToString(static_cast<juce::juce_wchar>(1));

// Used for display alone. Group changes are found by comparing the raw group texts, so an unnamed
// group and one named "Controls" each get a header.
juce::String headerText(const juce::String& group) {
    return group.isEmpty() ? juce::String("Controls") : group.toUpperCase();
}

} // namespace

void HostEditor::paint(juce::Graphics& g) {
    if (face != nullptr) {
        g.fillAll(kBackdropColour);
        return;
    }
    g.fillAll(kWindowColour);
    g.setColour(kSurfaceColour);
    g.fillRect(0, 0, getWidth(), kBarHeight);
    if (getWidth() > 0) {
        g.setColour(kLineColour);
        // The bar fills y 0 to 47, so this line is the first pixel row below it.
        g.fillRect(0, kBarHeight, getWidth(), 1);
    }
    // The card is for an empty grid; with the panel open or a plugin loaded, that area belongs to
    // other components.
    if (browsing || host.hasPlugin()) return;

    const juce::Rectangle<int> viewport = paramViewport.getBounds();
    // A margin of 24 on each side: a viewport of 600 by 300 gives a card of 552 by 252. Below 48
    // the size stops at 0 instead of going negative.
    const juce::Rectangle<int> card(viewport.getX() + 24, viewport.getY() + 24, std::max(viewport.getWidth() - 48, 0),
                                    std::max(viewport.getHeight() - 48, 0));
    g.setColour(kLineColour);
    g.drawRoundedRectangle(card.toFloat(), 10.0f, 1.5f);
    g.setColour(kDim);
    g.setFont(juce::Font(15.0f));
    g.drawFittedText("No plugin loaded. Drop a .oq here or pick one from the Library.", card,
                     juce::Justification::centred, 2);
}

// Stores the size in the host in both cases, then lays out either the face alone or the native
// controls. The native layout cuts bands off one rectangle, so the order of the cuts decides where
// things go.
void HostEditor::resized() {
    host.editorWidth.store(getWidth());
    host.editorHeight.store(getHeight());
    if (face != nullptr) {
        // The keyboard may not exist, so its entry can be null and the loop tests for that.
        for (juce::Component* c :
             {static_cast<juce::Component*>(&titleLabel), static_cast<juce::Component*>(&statusLabel),
              static_cast<juce::Component*>(&loadButton), static_cast<juce::Component*>(&libraryButton),
              static_cast<juce::Component*>(&presetBox), static_cast<juce::Component*>(&searchBox),
              static_cast<juce::Component*>(&libraryList), static_cast<juce::Component*>(&openFolderButton),
              static_cast<juce::Component*>(&signInButton), static_cast<juce::Component*>(&accountLabel),
              static_cast<juce::Component*>(&pluginsTab), static_cast<juce::Component*>(&audioTab),
              static_cast<juce::Component*>(&paramViewport), static_cast<juce::Component*>(keyboard.get())})
            if (c != nullptr) c->setVisible(false);
        face->setVisible(true);
        face->setBounds(0, 0, getWidth(), getHeight());
        return;
    }

    juce::Rectangle<int> area = getLocalBounds();
    // reduced() never gives a negative size, so a tiny window just empties
    // each band.
    juce::Rectangle<int> bar = area.removeFromTop(std::min(area.getHeight(), kBarHeight)).reduced(12, 9);
    // Buttons are cut from the right first, then the title takes at most half of the rest and the
    // status line what remains. At a width of 800 the bar is 776 wide, the buttons and gaps use
    // 348, and title and status get 214 each.
    loadButton.setBounds(bar.removeFromRight(96));
    bar.removeFromRight(6);
    libraryButton.setBounds(bar.removeFromRight(72));
    bar.removeFromRight(6);
    presetBox.setBounds(bar.removeFromRight(160));
    bar.removeFromRight(8);
    titleLabel.setBounds(bar.removeFromLeft(std::min(bar.getWidth() / 2, 260)));
    statusLabel.setBounds(bar);

    // Cut before the grid and the panel are placed, so both end above the keyboard.
    if (keyboard != nullptr) {
        keyboard->setVisible(true);
        keyboard->setBounds(area.removeFromBottom(std::min(area.getHeight(), kKeyboardHeight)));
    }
    paramViewport.setBounds(area.reduced(8));

    // reduced() returns a copy, so the panel starts from the same area as the viewport and lies
    // over it; setBrowsing shows one of the two.
    juce::Rectangle<int> panel = area.reduced(12);
    juce::Rectangle<int> row = panel.removeFromTop(std::min(panel.getHeight(), 30));
    pluginsTab.setBounds(row.removeFromLeft(74));
    audioTab.setBounds(row.removeFromLeft(64));
    row.removeFromLeft(8);
    openFolderButton.setBounds(row.removeFromRight(104));
    row.removeFromRight(8);
    signInButton.setBounds(row.removeFromRight(96));
    row.removeFromRight(8);
    searchBox.setBounds(row);
    panel.removeFromTop(4);
    accountLabel.setBounds(panel.removeFromTop(20));
    panel.removeFromTop(4);
    libraryList.setBounds(panel);

    // Comes after the viewport has its bounds, because the column count follows from its width.
    layoutContent();
}

// Throws the grid away and builds it again from a copy of the host's current view. Without a
// plugin the title falls back to the processor's name and the grid stays empty.
void HostEditor::rebuild() {
    // Attachments go before the controls: on destruction they unregister from the control they
    // hold by reference, which must still exist then.
    sliderAttachments.clear();
    comboAttachments.clear();
    buttonAttachments.clear();
    paramControls.clear();
    paramLabels.clear();
    groupLabels.clear();
    shownParams.clear();
    paramContent.removeAllChildren();

    const PluginView view = host.view();
    if (view.id.isEmpty()) {
        titleLabel.setText(processor.getName(), juce::dontSendNotification);
        presetBox.clear(juce::dontSendNotification);
        presetBox.setVisible(false);
        layoutContent();
        repaint();
        return;
    }
    titleLabel.setText(view.name.isNotEmpty() ? view.name : view.id, juce::dontSendNotification);
    if (face != nullptr) {
        // The next tick tells the page, which asks for the new package.
        sentPluginKey = {};
        return;
    }
    // The colour stays as the last message left it.
    statusLabel.setText("v" + view.version, juce::dontSendNotification);
    presetBox.clear(juce::dontSendNotification);
    // Item ids start at 1 because a combo box keeps 0 for "nothing selected"; the preset index is
    // the id minus 1.
    for (int i = 0; i < view.presets.size(); ++i) presetBox.addItem(view.presets[i], i + 1);
    presetBox.setVisible(!view.presets.isEmpty());

    juce::String group = kNoGroup;
    for (const ParamView& param : view.params) {
        // Slots count from 1. A parameter without a usable slot gets no control, and as the group
        // is noted further down, a group made up of such parameters gets no header.
        if (param.slot < 1 || param.slot > kSlotCount) continue;
        SlotParameter* slotParam = host.slots.parameter(param.slot);
        if (slotParam == nullptr) continue;
        // Only neighbours are compared, so groups in the order A, B, A give three headers.
        if (param.group != group) {
            auto header = std::make_unique<juce::Label>();
            header->setText(headerText(param.group), juce::dontSendNotification);
            header->setColour(juce::Label::textColourId, kDim);
            header->setFont(juce::Font(11.0f, juce::Font::bold));
            paramContent.addAndMakeVisible(*header);
            groupLabels.push_back(std::move(header));
            group = param.group;
        }
        addParameterControl(param, *slotParam);
    }
    layoutContent();
    repaint();
}

// Makes the control for the parameter's kind, binds it to the slot parameter and appends it to the
// lists layoutContent reads.
void HostEditor::addParameterControl(const ParamView& param, SlotParameter& slotParam) {
    auto name = std::make_unique<juce::Label>();
    name->setText(param.name, juce::dontSendNotification);
    name->setJustificationType(juce::Justification::centred);
    name->setColour(juce::Label::textColourId, kTextColour);
    name->setFont(juce::Font(12.0f));

    std::unique_ptr<juce::Component> control;
    if (param.kind == ParamKind::toggle) {
        auto toggle = std::make_unique<juce::ToggleButton>(param.name);
        // The attachment keeps a reference to the control. Moving the unique_ptr afterwards leaves
        // the object at its address, so the reference stays good.
        buttonAttachments.push_back(std::make_unique<juce::ButtonParameterAttachment>(slotParam, *toggle));
        control = std::move(toggle);
    } else if (param.kind == ParamKind::choice) {
        auto box = std::make_unique<juce::ComboBox>();
        // The options go in before the attachment is made, since it selects the current value at
        // once and needs the number of items for that.
        box->addItemList(param.options, 1);
        comboAttachments.push_back(std::make_unique<juce::ComboBoxParameterAttachment>(slotParam, *box));
        control = std::move(box);
    } else {
        auto slider =
            std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 100, 18);
        slider->setColour(juce::Slider::rotarySliderFillColourId, kAccentColour);
        slider->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        // The slider moves in normalised units; the attachment gives it the
        // slot parameter's own texts, the engine's formatting of the value.
        sliderAttachments.push_back(std::make_unique<juce::SliderParameterAttachment>(slotParam, *slider));
        control = std::move(slider);
    }
    paramContent.addAndMakeVisible(*control);
    paramContent.addAndMakeVisible(*name);
    // These three lists share one index: entry i of each belongs to the same parameter, so they
    // must grow together.
    paramControls.push_back(std::move(control));
    paramLabels.push_back(std::move(name));
    shownParams.push_back(param);
}

// Places labels and controls left to right in fixed cells. A viewport 600 wide gives a grid of
// 588, which holds 4 columns of 118.
void HostEditor::layoutContent() {
    const int viewportWidth = paramViewport.getWidth();
    const int gridWidth = viewportWidth < 213 ? 200 : viewportWidth - 12;
    const int columns = std::max(gridWidth / kCellWidth, 1);

    int x = 0, y = 0, column = 0;
    std::size_t header = 0;
    juce::String group = kNoGroup;
    for (std::size_t i = 0; i < shownParams.size() && i < paramControls.size(); ++i) {
        const ParamView& param = shownParams[i];
        // Must find the same group changes as rebuild(), in the same order, as headers are taken
        // from groupLabels one after another.
        if (param.group != group && header < groupLabels.size()) {
            // A part-filled row is closed before the header. After a full row y has already moved
            // on, so nothing is added.
            if (column > 0) {
                y += kCellHeight;
                x = 0;
            }
            groupLabels[header++]->setBounds(4, y + 6, gridWidth, 18);
            y += kHeaderBand;
            column = 0;
            group = param.group;
        }
        paramLabels[i]->setBounds(x, y, kCellWidth, 16);
        juce::Component& control = *paramControls[i];
        if (dynamic_cast<juce::Slider*>(&control) != nullptr)
            control.setBounds(x + 8, y + 16, 102, 76);
        else
            control.setBounds(x + 8, y + 34, 102, 24);
        if (++column == columns) {
            y += kCellHeight;
            x = 0;
            column = 0;
        } else {
            x += kCellWidth;
        }
    }
    // Adds the last row when it is part-filled. One group of five parameters in 4 columns: the
    // header moves y to 26, the full row to 122, and the fifth cell makes the height 218.
    const int height = y + (column > 0 ? kCellHeight : 0);
    paramContent.setSize(gridWidth, std::max(height, kEmptyGridHeight));
}

} // namespace oqhost
