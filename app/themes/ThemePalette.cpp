/*
 * Builds the light and the dark application palette from two tables of named colours. makePalette
 * spreads a table over Qt's roles, first with one colour for the three groups and then with the
 * disabled and inactive exceptions, so the order of its steps matters. Some of the slots it fills
 * are the ones paletteSlot points to, which is how the system colours get their values. Each
 * palette is built on first use and shared afterwards.
 */
#include "app/themes/ThemePalette.h"

#include "app/themes/SystemColors.h"

namespace lv {

namespace {

// The tables below name the fields in this order, as designated initialisers must. A field left
// out there would be a default QColor, which is invalid.
struct PaletteColors {
    QColor window, windowText, base, alternateBase, text, button, buttonText;
    QColor light, midlight, dark, mid, shadow;
    QColor accent, highlightedText, inactiveSelection;
    QColor secondaryLabel, tertiaryLabel, link, toolTipBase, toolTipText;
};

// Overwrites the role in the three groups, so a colour meant for one group has to be set after
// this call.
void setForAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, role, color);
    }
}

QPalette makePalette(const PaletteColors& c) {
    // The arguments are positional. The light colour appears twice because the seventh one is the
    // BrightText role.
    QPalette palette(c.windowText, c.button, c.light, c.dark, c.mid, c.text, c.light, c.base, c.window);
    setForAllGroups(palette, QPalette::Midlight, c.midlight);
    setForAllGroups(palette, QPalette::Shadow, c.shadow);
    setForAllGroups(palette, QPalette::AlternateBase, c.alternateBase);
    setForAllGroups(palette, QPalette::ButtonText, c.buttonText);
    setForAllGroups(palette, QPalette::Highlight, c.accent);
    setForAllGroups(palette, QPalette::HighlightedText, c.highlightedText);
    setForAllGroups(palette, QPalette::PlaceholderText, c.tertiaryLabel);
    setForAllGroups(palette, QPalette::Link, c.link);
    setForAllGroups(palette, QPalette::ToolTipBase, c.toolTipBase);
    setForAllGroups(palette, QPalette::ToolTipText, c.toolTipText);
    // Must come after the calls above, since ButtonText was just given its normal colour in the
    // Disabled group too.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, c.secondaryLabel);
    }
    // Highlight held the accent in the three groups until here; now only the Active group keeps
    // it.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, c.inactiveSelection);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c.inactiveSelection);
    // The grey of an inactive selection carries the plain text colour: white
    // on the light theme's grey could not be read.
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, c.text);
    // Every system colour reads its own slot; keep the table and the palette in step.
    const PaletteSlot secondary = paletteSlot(SystemColor::secondaryLabel);
    // Today this is the Disabled WindowText slot the loop above has already filled. The write
    // matters once paletteSlot moves the label elsewhere.
    palette.setColor(secondary.group, secondary.role, c.secondaryLabel);
    return palette;
}

} // namespace

const QPalette& lightPalette() {
    static const QPalette palette = makePalette({
        .window = QColor(0xEC, 0xEC, 0xEC),
        .windowText = QColor(0x1D, 0x1D, 0x1F),
        .base = QColor(0xFF, 0xFF, 0xFF),
        .alternateBase = QColor(0xF4, 0xF5, 0xF5),
        .text = QColor(0x1D, 0x1D, 0x1F),
        .button = QColor(0xF6, 0xF6, 0xF6),
        .buttonText = QColor(0x1D, 0x1D, 0x1F),
        .light = QColor(0xFF, 0xFF, 0xFF),
        .midlight = QColor(0xF2, 0xF2, 0xF2),
        .dark = QColor(0xA0, 0xA0, 0xA0),
        .mid = QColor(0xC8, 0xC8, 0xC8),
        .shadow = QColor(0x6E, 0x6E, 0x6E),
        .accent = QColor(0x00, 0x7A, 0xFF),
        .highlightedText = QColor(0xFF, 0xFF, 0xFF),
        .inactiveSelection = QColor(0xDC, 0xDC, 0xDC),
        .secondaryLabel = QColor(0, 0, 0, 128),
        .tertiaryLabel = QColor(0, 0, 0, 66),
        .link = QColor(0x00, 0x68, 0xDA),
        .toolTipBase = QColor(0xFF, 0xFF, 0xFF),
        .toolTipText = QColor(0x1D, 0x1D, 0x1F),
    });
    return palette;
}

const QPalette& darkPalette() {
    // The two labels are translucent white here and translucent black in the light table, so they
    // blend with the surface under them.
    static const QPalette palette = makePalette({
        .window = QColor(0x32, 0x32, 0x32),
        .windowText = QColor(0xDF, 0xDF, 0xDF),
        .base = QColor(0x1E, 0x1E, 0x1E),
        .alternateBase = QColor(0x2A, 0x2A, 0x2A),
        .text = QColor(0xDF, 0xDF, 0xDF),
        .button = QColor(0x48, 0x48, 0x48),
        .buttonText = QColor(0xDF, 0xDF, 0xDF),
        .light = QColor(0x5A, 0x5A, 0x5A),
        .midlight = QColor(0x50, 0x50, 0x50),
        .dark = QColor(0x1A, 0x1A, 0x1A),
        .mid = QColor(0x3A, 0x3A, 0x3A),
        .shadow = QColor(0x00, 0x00, 0x00),
        .accent = QColor(0x0A, 0x84, 0xFF),
        .highlightedText = QColor(0xFF, 0xFF, 0xFF),
        .inactiveSelection = QColor(0x46, 0x46, 0x46),
        .secondaryLabel = QColor(255, 255, 255, 140),
        .tertiaryLabel = QColor(255, 255, 255, 64),
        .link = QColor(0x41, 0x9C, 0xFF),
        .toolTipBase = QColor(0x3C, 0x3C, 0x3C),
        .toolTipText = QColor(0xDF, 0xDF, 0xDF),
    });
    return palette;
}

} // namespace lv
