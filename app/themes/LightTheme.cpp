/*
 * Fills in the light theme once, in its constructor, and hands out that single instance. Most
 * values go into the stored part of a group and stay fixed. A few fields are tied to a system
 * colour with follow instead, and FixedTheme writes those over a copy of the stored group each
 * time the group is read. Building the theme therefore looks up no system colour, and a later
 * palette change shows at the next read without touching the theme.
 */
#include "app/themes/LightTheme.h"

#include "app/component/cocoa/Palette.h"

namespace lv {

namespace {

// Annotation colours made for these lists alone.
QList<QColor> annoUnderlineLight() {
    // fromRgb ignores the alpha bits and gives an opaque colour, so six hex digits are enough:
    // 0xDB8000 is red 219, green 128, blue 0. The list has fifteen entries, like the two below.
    // The last two are equal, but dropping one would leave fourteen and break the equal lengths
    // that LvThemes.h promises.
    return {
        QColor::fromRgb(0xFF0000u), QColor::fromRgb(0xDB8000u), QColor::fromRgb(0xB4B700u),
        QColor::fromRgb(0x5EB600u), QColor::fromRgb(0x4DB052u), QColor::fromRgb(0x008300u),
        QColor::fromRgb(0x00FFFFu), QColor::fromRgb(0x0AA4FFu), QColor::fromRgb(0x0064FEu),
        QColor::fromRgb(0x3F50B3u), QColor::fromRgb(0x6200FFu), QColor::fromRgb(0xC21DE3u),
        QColor::fromRgb(0x333333u), QColor::fromRgb(0x00A4FFu), QColor::fromRgb(0x00A4FFu),
    };
}

// Fifteen entries again, the last two equal. The thirteenth, 0x424242, is the one dark colour
// among light ones.
QList<QColor> annoBackgroundLight() {
    return {
        QColor::fromRgb(0xFFCBCBu), QColor::fromRgb(0xFFE1CCu), QColor::fromRgb(0xFFF6B1u),
        QColor::fromRgb(0xCBF7A2u), QColor::fromRgb(0xABE3BAu), QColor::fromRgb(0xA7F3B5u),
        QColor::fromRgb(0xC3FEFBu), QColor::fromRgb(0xB9DEEAu), QColor::fromRgb(0xC3E1FFu),
        QColor::fromRgb(0xA8B5FCu), QColor::fromRgb(0xD4B0F3u), QColor::fromRgb(0xF7CBFFu),
        QColor::fromRgb(0x424242u), QColor::fromRgb(0xD4D4D4u), QColor::fromRgb(0xD4D4D4u),
    };
}

// Here the thirteenth entry, 0xDDDDDD, is the light one among darker colours, the reverse of the
// background list. Reordering one list alone would part the two. The second and third entries are
// equal and both count towards the fifteen.
QList<QColor> annoForegroundLight() {
    return {
        QColor::fromRgb(0x744748u), QColor::fromRgb(0x706646u), QColor::fromRgb(0x706646u),
        QColor::fromRgb(0x4D561Du), QColor::fromRgb(0x2B5F3Du), QColor::fromRgb(0x656F45u),
        QColor::fromRgb(0x436170u), QColor::fromRgb(0x2B4F5Du), QColor::fromRgb(0x436170u),
        QColor::fromRgb(0x3A3F5Cu), QColor::fromRgb(0x654871u), QColor::fromRgb(0x654871u),
        QColor::fromRgb(0xDDDDDDu), QColor::fromRgb(0x404040u), QColor::fromRgb(0x505050u),
    };
}

} // namespace

// The local static is built by the first call, and C++ makes that safe even when several threads
// call at once. The address does not change afterwards, which setupInterfaceThemes needs because
// it passes a pointer to the theme manager.
const LightTheme& LightTheme::shared() {
    static const LightTheme theme;
    return theme;
}

// The false marks the theme as not dark, which isDarkTheme() reports. A colour field that gets
// neither a stored value nor a follow below would come out as an invalid QColor, so a field added
// to LvThemes.h needs a line here too.
LightTheme::LightTheme() : FixedTheme(false) {
    util_.stored.fg = color777777();
    util_.stored.bg = colorF5F5F5();
    util_.stored.inputFg = color4B4B4B();
    util_.stored.inputBg = colorB0B0B0();
    util_.stored.inputFgAlt = colorDDDDDD();
    util_.stored.selectionFg = whiteColor();
    util_.stored.selectionBg = color3399FF();
    util_.stored.hoverBorderWidth = 1;
    util_.stored.hoverBorderColor = color3399FFCC();
    util_.stored.hoverBg = color3399FF33();
    library_.stored.titlebar.background = colorE4E4E4();
    library_.stored.titlebar.backgroundBigSur = whiteColor();
    library_.stored.titlebar.buttonFg = color636363();
    library_.stored.titlebar.buttonFgHover = color333333();
    library_.stored.titlebar.buttonFgOn = color4983E7();
    library_.stored.titlebar.separator = color777777();
    library_.stored.titlebar.docButtonFg = color636363();
    library_.stored.titlebar.docButtonBg = clearColor();
    library_.stored.titlebar.gap = colorE4E4E4();
    library_.stored.titlebar.gapSize = 0;
    library_.stored.titlebar.gapSizeBigSur = 1;
    library_.stored.splitDivider.color = colorE4E4E4();
    library_.stored.splitDivider.thickness = 1;
    library_.stored.sidebar.background = colorF7F7F7();
    library_.stored.sidebar.itemFg = color656565();
    library_.stored.sidebar.itemFgSelected = whiteColor();
    library_.stored.sidebar.itemFgSub = color888888B2();
    library_.stored.sidebar.itemFgSubSelected = colorFFFFFFB2();
    library_.stored.sidebar.itemBgHovered = colorE4E4E4();
    library_.stored.sidebar.itemBgSelected = color56B3FF();
    library_.stored.sidebar.headerFg = color656565B3();
    library_.stored.filterList.background = whiteColor();
    library_.stored.filterList.itemFg = color808080();
    library_.stored.filterList.itemFgSelected = whiteColor();
    library_.stored.filterList.itemBgSelected = colorB7B7B7();
    library_.stored.filterList.itemBgSelectedFocus = color56B3FF();
    library_.stored.filterList.headerFg = color555555();
    library_.stored.table.bg = whiteColor();
    library_.stored.table.bgAlt = colorF5F5F5();
    library_.stored.table.fg = color333333();
    // Only records which field to fill; the stored bgSelected stays an invalid colour and
    // resolved() writes the accent into its copy. The lambda must capture nothing to convert to a
    // function pointer, and must spell out QColor& so that resolved() assigns to the field itself.
    library_.follow(SystemColor::controlAccent, [](auto& g) -> QColor& { return g.table.bgSelected; });
    library_.follow(SystemColor::secondarySelectedControl,
                    [](auto& g) -> QColor& { return g.table.bgSelectedInactive; });
    library_.stored.table.headerFg = color888888();
    library_.stored.table.headerBg = whiteColor();
    library_.stored.table.borderColor = colorDDDDDD();
    library_.stored.table.filterBg = colorF3F3F3();
    library_.stored.table.filterBgHighlight = whiteColor();
    library_.stored.table.filterPlaceholder = colorA5A5A5();
    library_.stored.table.filterBorder = colorA5A5A5();
    library_.stored.table.queryEditorBg = colorEDEDED();
    library_.stored.panel.foreground = color505050();
    library_.stored.panel.background = colorF7F7F7();
    library_.stored.panel.separator = colorE4E4E4();
    library_.stored.panel.hint = colorA5A5A5();
    library_.stored.panel.tab = color777777();
    library_.stored.panel.assetFg = color777777();
    library_.stored.panel.assetBg = whiteColor();
    // Same as assetBg, so among the asset colours only the border differs under the pointer, going
    // from assetBorder to assetBorderHover.
    library_.stored.panel.assetBgHover = whiteColor();
    library_.stored.panel.assetBorder = colorE4E4E4();
    library_.stored.panel.assetBorderHover = color999999();
    library_.stored.panel.inputFg = color555555();
    library_.stored.panel.inputFgFocus = color333333();
    library_.stored.panel.inputBg = whiteColor();
    library_.stored.panel.inputBorderColor = colorDDDDDD();
    library_.stored.panel.inputResizerColor = colorDDDDDD();
    library_.stored.panel.label = color888888();
    library_.stored.panel.h1Color = color333333();
    library_.stored.panel.button = color777777();
    library_.stored.panel.buttonAlt = color333333();
    library_.stored.panel.buttonSelected = color3399FF();
    library_.stored.panel.buttonSelectedAlt = color3399FF();
    library_.stored.fileDisplay.toolbarBg = colorF7F7F7();
    library_.stored.fileDisplay.toolbarFg = color333333();
    library_.stored.fileDisplay.separator = colorE4E4E4();
    // Not quite a neutral grey: red and green are 239, blue is 238.
    library_.stored.fileDisplay.background = QColor(0xEF, 0xEF, 0xEE);
    library_.stored.fileDisplay.pageIndexFg = blackColor();
    library_.stored.fileDisplay.pageIndexBg = whiteColor();
    library_.stored.noteView.listBg = whiteColor();
    library_.stored.noteView.listBgSelected = colorF3F3F3();
    library_.stored.noteView.listHeaderFg = color777777();
    library_.stored.noteView.listHeaderBg = colorEEEEEE();
    library_.stored.noteView.listSeparator = colorDDDDDD();
    library_.stored.noteView.editorBg = whiteColor();
    library_.stored.importPanel.upperBg = whiteColor();
    // Followed, while upperBg above is stored, so a palette change can alter the lower part of the
    // import panel and leave the upper part white.
    library_.follow(SystemColor::windowBackground, [](auto& g) -> QColor& { return g.importPanel.lowerBg; });
    library_.stored.background = colorDDDDDD();
    library_.stored.backgroundBigSur = colorEEEEEE();
    // The same system colour as table.bgSelected, so the two match in every copy of the group.
    library_.follow(SystemColor::controlAccent, [](auto& g) -> QColor& { return g.highlight; });
    library_.stored.annoUnderline = annoUnderlineLight();
    library_.stored.annoBackground = annoBackgroundLight();
    library_.stored.annoForeground = annoForegroundLight();
    pref_.stored.bg = colorF8F8F8();
    pref_.stored.navBg = QColor(0xEB, 0xEB, 0xEB);
    // Equal to bg, so a selected navigation entry has the colour of the page; change the two
    // together to keep that.
    pref_.stored.navSelectedBg = colorF8F8F8();
    editor_.stored.toolbarSeparator = colorDDDDDD();
    editor_.stored.toolbarButton = color555555();
    // The one followed field of this group; the other three stay fixed when the accent changes.
    editor_.follow(SystemColor::controlAccent, [](auto& g) -> QColor& { return g.toolbarButtonHighlight; });
    editor_.stored.toolbarButtonBackground = colorDDDDDD();
}

} // namespace lv
