/*
 * Holds the colours and lengths the interface draws with, as four separate records that LvTheme
 * returns by value. The library record nests one struct for each area of its window, while the
 * other three are flat. The records check nothing: a colour nobody sets is an invalid QColor and a
 * length nobody sets is zero, so filling each field is up to the theme.
 */
#pragma once

#include <QColor>
#include <QList>

namespace lv::LvThemes {

// The colour groups of an interface theme. Plain records: reading one from a theme
// gives a copy whose system colours are resolved against the application palette of
// that moment. Lengths are device-independent pixels.

struct LibraryWindow {
    struct Titlebar {
        QColor background;
        QColor backgroundBigSur;
        QColor buttonFg;
        QColor buttonFgHover;
        QColor buttonFgOn;
        QColor separator;
        QColor docButtonFg;
        QColor docButtonBg;
        QColor gap;
        double gapSize = 0;
        double gapSizeBigSur = 0;
    };
    struct SplitDivider {
        QColor color;
        double thickness = 0;
    };
    struct Sidebar {
        QColor background;
        QColor itemFg;
        QColor itemFgSelected;
        QColor itemFgSub;
        QColor itemFgSubSelected;
        QColor itemBgHovered;
        QColor itemBgSelected;
        QColor headerFg;
    };
    struct FilterList {
        QColor background;
        QColor itemFg;
        QColor itemFgSelected;
        QColor itemBgSelected;
        QColor itemBgSelectedFocus;
        QColor headerFg;
    };
    struct Table {
        QColor bg;
        QColor bgAlt;
        QColor fg;
        // The light theme ties both selection backgrounds to system colours, so they are valid
        // only in a resolved copy.
        QColor bgSelected;
        QColor bgSelectedInactive;
        QColor headerFg;
        QColor headerBg;
        QColor borderColor;
        QColor filterBg;
        QColor filterBgHighlight;
        QColor filterPlaceholder;
        QColor filterBorder;
        QColor queryEditorBg;
    };
    struct Panel {
        QColor foreground;
        QColor background;
        QColor separator;
        QColor hint;
        QColor tab;
        QColor assetFg;
        QColor assetBg;
        QColor assetBgHover;
        QColor assetBorder;
        QColor assetBorderHover;
        QColor inputFg;
        QColor inputFgFocus;
        QColor inputBg;
        QColor inputBorderColor;
        QColor inputResizerColor;
        QColor label;
        QColor h1Color;
        QColor button;
        QColor buttonAlt;
        QColor buttonSelected;
        QColor buttonSelectedAlt;
    };
    struct FileDisplay {
        QColor toolbarBg;
        QColor toolbarFg;
        QColor separator;
        QColor background;
        QColor pageIndexFg;
        QColor pageIndexBg;
    };
    struct NoteView {
        QColor listBg;
        QColor listBgSelected;
        QColor listHeaderFg;
        QColor listHeaderBg;
        QColor listSeparator;
        QColor editorBg;
    };
    struct ImportPanel {
        QColor upperBg;
        QColor lowerBg;
    };

    Titlebar titlebar;
    SplitDivider splitDivider;
    Sidebar sidebar;
    FilterList filterList;
    Table table;
    Panel panel;
    FileDisplay fileDisplay;
    NoteView noteView;
    ImportPanel importPanel;
    // The library window's background; the BigSur variant is the one in use here.
    QColor background;
    QColor backgroundBigSur;
    // Follows the system accent in the light theme.
    QColor highlight;
    // Annotation colours, the same number in each list.
    QList<QColor> annoUnderline;
    // A QList shares its entries when copied, so returning the whole record by value does not
    // duplicate these lists.
    QList<QColor> annoBackground;
    QList<QColor> annoForeground;
};

// The hover border takes its width from here as well as its colour, so a theme has to set both for
// it to show.
struct UtilWindow {
    QColor fg;
    QColor bg;
    QColor inputFg;
    QColor inputBg;
    QColor inputFgAlt;
    QColor selectionFg;
    QColor selectionBg;
    double hoverBorderWidth = 0;
    QColor hoverBorderColor;
    QColor hoverBg;
};

struct Preference {
    QColor bg;
    QColor navBg;
    QColor navSelectedBg;
};

// Covers the toolbar only; caret, text and selection colours belong to EditorStyle::Editor, a
// different type despite the shared name.
struct Editor {
    QColor toolbarSeparator;
    QColor toolbarButton;
    QColor toolbarButtonHighlight;
    QColor toolbarButtonBackground;
};

} // namespace lv::LvThemes
