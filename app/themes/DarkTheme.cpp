/*
 * Supplies the colours and line widths of a dark look, held in one shared object. The constructor
 * does the work in a single pass: it writes fixed values into the stored part of four groups
 * (util_, library_, pref_ and editor_), and for a handful of fields it names a system colour
 * through follow instead. Three local functions build the annotation colour lists that the
 * library_ group receives near the end. Code elsewhere reaches the result through shared(), as a
 * const reference.
 */
#include "app/themes/DarkTheme.h"

#include "app/component/cocoa/Palette.h"

namespace lv {

namespace {

// Annotation colours made for these lists alone.
QList<QColor> annoUnderlineDark() {
    // Fifteen entries, as in the two lists below. Entry 0 is a red in all three, so keep length
    // and order in step when adding or moving a colour. Entries 12 and 14, counted from 0, hold
    // the same colour within each list. fromRgb ignores the alpha byte, so six hex digits are
    // enough and give an opaque colour.
    return {
        QColor::fromRgb(0xFF5D57u), QColor::fromRgb(0xFF9300u), QColor::fromRgb(0xEBD800u),
        QColor::fromRgb(0xCBDD37u), QColor::fromRgb(0x00FF96u), QColor::fromRgb(0x9CFB42u),
        QColor::fromRgb(0x5BE1ECu), QColor::fromRgb(0x3AAEFFu), QColor::fromRgb(0x0097FFu),
        QColor::fromRgb(0x7489FFu), QColor::fromRgb(0xB976FFu), QColor::fromRgb(0xD921FFu),
        QColor::fromRgb(0x00A4FFu), QColor::fromRgb(0xD4D4D4u), QColor::fromRgb(0x00A4FFu),
    };
}

QList<QColor> annoBackgroundDark() {
    // Several entries are lighter or stronger than the underline at the same position: entry 1 is
    // 0xFFB42B here and 0xFF9300 there. Entries 5 and 6 are equal in both lists.
    return {
        QColor::fromRgb(0xFF5D57u), QColor::fromRgb(0xFFB42Bu), QColor::fromRgb(0xFFEF23u),
        QColor::fromRgb(0xD3F100u), QColor::fromRgb(0x00FF73u), QColor::fromRgb(0x9CFB42u),
        QColor::fromRgb(0x5BE1ECu), QColor::fromRgb(0x3DADFFu), QColor::fromRgb(0x0098FFu),
        QColor::fromRgb(0x99A9FFu), QColor::fromRgb(0xCF85FFu), QColor::fromRgb(0xF8AEFCu),
        QColor::fromRgb(0x505050u), QColor::fromRgb(0xD4D4D4u), QColor::fromRgb(0x505050u),
    };
}

QList<QColor> annoForegroundDark() {
    // Chosen against the background at the same position: dark text for the bright fills, but
    // light 0xDEDEDE at 12 and 14, where the fill is the dark grey 0x505050. Changing a background
    // may mean changing its partner here.
    return {
        QColor::fromRgb(0x360000u), QColor::fromRgb(0x230F00u), QColor::fromRgb(0x0C0B00u),
        QColor::fromRgb(0x232D02u), QColor::fromRgb(0x003013u), QColor::fromRgb(0x0E2C00u),
        QColor::fromRgb(0x00233Du), QColor::fromRgb(0x022C37u), QColor::fromRgb(0x00112Du),
        QColor::fromRgb(0x161C44u), QColor::fromRgb(0x27002Du), QColor::fromRgb(0x27002Du),
        QColor::fromRgb(0xDEDEDEu), QColor::fromRgb(0x202020u), QColor::fromRgb(0xDEDEDEu),
    };
}

} // namespace

const DarkTheme& DarkTheme::shared() {
    // A function-local static is initialised once, even if several threads make the first call
    // together. The constructor is private, so the object has to be created inside a member such
    // as this one.
    static const DarkTheme theme;
    return theme;
}

DarkTheme::DarkTheme() : FixedTheme(true) {
    util_.stored.fg = colorE2D1D1();
    util_.stored.bg = color1C1C1C();
    util_.stored.inputFg = whiteColor();
    util_.stored.inputBg = color303030();
    util_.stored.inputFgAlt = colorB1B1B1();
    util_.stored.selectionFg = whiteColor();
    util_.stored.selectionBg = color3399FF();
    util_.stored.hoverBorderWidth = 1;
    util_.stored.hoverBorderColor = color3399FFCC();
    util_.stored.hoverBg = color3399FF33();
    // The plain and BigSur fields are separate but get equal values here, as do the two gap sizes
    // below. A change to one does not carry over to the other.
    library_.stored.titlebar.background = color262829();
    library_.stored.titlebar.backgroundBigSur = color262829();
    library_.stored.titlebar.buttonFg = colorC6CBCF();
    library_.stored.titlebar.buttonFgHover = colorE2E4E6();
    library_.stored.titlebar.buttonFgOn = color3399FF();
    library_.stored.titlebar.separator = color1B1C1C();
    library_.stored.titlebar.docButtonFg = colorE4E4E4();
    library_.stored.titlebar.docButtonBg = clearColor();
    library_.stored.titlebar.gap = color1B1C1C();
    library_.stored.titlebar.gapSize = 1;
    library_.stored.titlebar.gapSizeBigSur = 1;
    library_.stored.splitDivider.color = color1B1C1C();
    library_.stored.splitDivider.thickness = 1;
    library_.stored.sidebar.background = color333333();
    // Selected and unselected items share their text colours, for main and sub text alike, so
    // within these fields selection shows through itemBgSelected.
    library_.stored.sidebar.itemFg = colorC6CBCF();
    library_.stored.sidebar.itemFgSelected = colorC6CBCF();
    library_.stored.sidebar.itemFgSub = colorC6CBCFB3();
    library_.stored.sidebar.itemFgSubSelected = colorC6CBCFB3();
    library_.stored.sidebar.itemBgHovered = color343536();
    library_.stored.sidebar.itemBgSelected = color4C4F50();
    library_.stored.sidebar.headerFg = colorC6CBCFB3();
    library_.stored.filterList.background = color262829();
    library_.stored.filterList.itemFg = colorC6CBCF();
    library_.stored.filterList.itemFgSelected = whiteColor();
    library_.stored.filterList.itemBgSelected = color4C4F50();
    // The focused selection uses the same blue as the selected table row and the general highlight
    // below; change the three together to keep them matching.
    library_.stored.filterList.itemBgSelectedFocus = color4983E7();
    library_.stored.filterList.headerFg = colorC6CBCF();
    library_.stored.table.bg = color262829();
    library_.stored.table.bgAlt = color212324();
    library_.stored.table.fg = colorC6CBCF();
    library_.stored.table.bgSelected = color4983E7();
    // No fixed value is written here for a field that follows a system colour, so dropping the
    // call would leave it unset by this constructor. The lambda picks the field; its explicit
    // QColor& return type matters, because a deduced return type would yield a copy instead of the
    // field itself.
    library_.follow(SystemColor::secondarySelectedControl,
                    [](auto& g) -> QColor& { return g.table.bgSelectedInactive; });
    library_.stored.table.headerFg = colorC6CBCF();
    library_.stored.table.headerBg = color262829();
    library_.stored.table.borderColor = color1B1C1C();
    library_.stored.table.filterBg = color333333();
    library_.follow(SystemColor::controlBackground,
                    [](auto& g) -> QColor& { return g.table.filterBgHighlight; });
    library_.stored.table.filterPlaceholder = color777777();
    library_.stored.table.filterBorder = color777777();
    library_.stored.table.queryEditorBg = color2B2C30();
    library_.stored.panel.foreground = colorC6CBCF();
    library_.stored.panel.background = color333333();
    library_.stored.panel.separator = color414243();
    library_.stored.panel.hint = color777777();
    library_.stored.panel.tab = colorCCCCCC();
    library_.stored.panel.assetFg = colorB7B7B7();
    // Border and fill are equal in both states, color414243 at rest and color505050 on hover, so
    // the asset's edge blends into its fill. The input field below does the same with its border.
    library_.stored.panel.assetBg = color414243();
    library_.stored.panel.assetBgHover = color505050();
    library_.stored.panel.assetBorder = color414243();
    library_.stored.panel.assetBorderHover = color505050();
    library_.stored.panel.inputFg = color9F9F9F();
    library_.stored.panel.inputFgFocus = whiteColor();
    library_.stored.panel.inputBg = color414243();
    library_.stored.panel.inputBorderColor = color414243();
    library_.stored.panel.inputResizerColor = color656565();
    library_.stored.panel.label = color979EA2();
    library_.stored.panel.h1Color = whiteColor();
    library_.stored.panel.button = colorCCCCCC();
    library_.stored.panel.buttonAlt = colorF3F3F3();
    library_.stored.panel.buttonSelected = color3399FF();
    library_.stored.panel.buttonSelectedAlt = color3399FF();
    library_.stored.fileDisplay.toolbarBg = color303030();
    library_.stored.fileDisplay.toolbarFg = colorC6CBCF();
    // Same colour as the background on the next line, so the separator does not stand out from it.
    library_.stored.fileDisplay.separator = color212324();
    library_.stored.fileDisplay.background = color212324();
    library_.stored.fileDisplay.pageIndexFg = blackColor();
    library_.stored.fileDisplay.pageIndexBg = whiteColor();
    library_.stored.noteView.listBg = color262829();
    library_.stored.noteView.listBgSelected = color4C4F50();
    library_.stored.noteView.listHeaderFg = colorC6CBCF();
    library_.stored.noteView.listHeaderBg = color414243();
    library_.stored.noteView.listSeparator = color1B1C1C();
    library_.stored.noteView.editorBg = color262829();
    // The upper part is a fixed opaque grey, while the lower part follows the system's window
    // background.
    library_.stored.importPanel.upperBg = QColor(0x40, 0x40, 0x40);
    library_.follow(SystemColor::windowBackground, [](auto& g) -> QColor& { return g.importPanel.lowerBg; });
    library_.stored.background = color1B1C1C();
    library_.stored.backgroundBigSur = color1B1C1C();
    library_.stored.highlight = color4983E7();
    // These three lists belong together by position; replace them as a set.
    library_.stored.annoUnderline = annoUnderlineDark();
    library_.stored.annoBackground = annoBackgroundDark();
    library_.stored.annoForeground = annoForegroundDark();
    pref_.stored.bg = color37393A();
    pref_.stored.navBg = QColor(0x2C, 0x2E, 0x2E);
    // Equal to the bg above, so the selected navigation entry matches that background while the
    // rest of the navigation has its own shade.
    pref_.stored.navSelectedBg = color37393A();
    editor_.stored.toolbarSeparator = color414243();
    // In this group the separator alone is fixed; the three toolbar button colours follow the
    // system, including its accent colour.
    editor_.follow(SystemColor::secondaryLabel, [](auto& g) -> QColor& { return g.toolbarButton; });
    editor_.follow(SystemColor::controlAccent, [](auto& g) -> QColor& { return g.toolbarButtonHighlight; });
    editor_.follow(SystemColor::tertiaryLabel, [](auto& g) -> QColor& { return g.toolbarButtonBackground; });
}

} // namespace lv
