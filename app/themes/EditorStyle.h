#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace lv {

// Font weights on the font manager's scale, where 5 is regular and 9 bold.
enum class FontWeight {
    ultraLight = 1,
    thin = 2,
    light = 3,
    regular = 5,
    medium = 6,
    semibold = 8,
    bold = 9,
    heavy = 11,
    black = 12,
};

// One of the nine raw values, else absent.
std::optional<FontWeight> fontWeightFromRawValue(std::int64_t rawValue);

// The note editor's style sheet: the editor view's own metrics and colours, and for
// every Markdown element its paragraph metrics, font change and colours. Lengths are
// device-independent pixels; font sizes are multiples of the editor's base size. The
// stored numbers (weights, trait bits, underline styles) stay as stored; the formatter
// maps them when it applies a style. Styles are shared and never change.
class EditorStyle {
public:
    struct Editor {
        double gutterSize = 0;
        double lineHeightMultiple = 1;
        QColor caretColor;
        QColor foreground;
        QColor background;
        std::optional<QColor> selectedForeground;
        std::optional<QColor> selectedBackground;
        bool operator==(const Editor&) const = default;
    };

    struct Paragraph {
        double lineHeight = 1;
        double lineSpacing = 0;
        double spacing = 0;
        bool operator==(const Paragraph&) const = default;
    };

    // A change relative to the editor's base font.
    struct Font {
        double size = 1;
        std::optional<FontWeight> weight;
        std::uint64_t traits = 0; // font trait bits; 1 is italic
        bool operator==(const Font&) const = default;
    };

    struct Gutter {
        QString fontName;
        double fontSize = 0;
        double fontSizeSub = 0;
        QColor color;
        bool operator==(const Gutter&) const = default;
    };

    struct Block {
        Paragraph paragraph;
        Font font;
        std::optional<QColor> textColor;
        Gutter gutter;
        bool operator==(const Block&) const = default;
    };

    struct LatexBlock {
        Font font;
        std::optional<QColor> textColor;
        Font numberFont;
        std::optional<QColor> numberColor;
        bool operator==(const LatexBlock&) const = default;
    };

    struct ThematicBreak {
        double thickness = 0;
        QColor color;
        bool operator==(const ThematicBreak&) const = default;
    };

    struct Task {
        QColor background;
        QColor border;
        QColor tickColor;
        QColor backgroundChecked;
        QColor borderChecked;
        bool operator==(const Task&) const = default;
    };

    // Underline and strikethrough.
    struct Underline {
        std::int64_t style = 0; // underline style; 1 is a single line
        QColor color;
        std::optional<QColor> foreground;
        bool operator==(const Underline&) const = default;
    };

    struct Highlight {
        std::optional<QColor> foreground;
        QColor background;
        bool operator==(const Highlight&) const = default;
    };

    // Code blocks and inline code.
    struct Code {
        double radius = 0;
        double paddingH = 0;
        double paddingV = 0;
        double margin = 0;
        double borderWidth = 0;
        std::optional<QColor> foreground;
        QColor background;
        QColor borderColor;
        bool operator==(const Code&) const = default;
    };

    struct SuperScript {
        Font font;
        std::int64_t offset = 0; // superscript level; subscript text gets minus this
        bool operator==(const SuperScript&) const = default;
    };

    struct File {
        double borderRadius = 0;
        double borderWidth = 0;
        QColor borderColor;
        QColor background;
        QColor textColor;
        bool operator==(const File&) const = default;
    };

    struct Format {
        Block h1;
        Block h2;
        Block h3;
        Block h4;
        Block h5;
        Block h6;
        Block list;
        Task task;
        Block quote;
        LatexBlock latexBlock;
        Code codeBlock;
        ThematicBreak thematicBreak;
        Font bold;
        Font italic;
        Underline underline;
        Underline strikethrough;
        Highlight highlight;
        SuperScript superscript;
        Code code;
        File file;
        QColor link;
        QColor controlForeground;
        bool operator==(const Format&) const = default;

        // The block of a heading level: 2 to 6 their own, every other level h1.
        Block heading(int level) const;
    };

    EditorStyle(QString name, Editor editor, Format format);

    const QString& name() const { return name_; }
    const Editor& editor() const { return editor_; }
    const Format& format() const { return format_; }

    // The registered style of exactly this name, else the dark or the light built-in
    // style. Main thread.
    static std::shared_ptr<const EditorStyle> style(const QString& name, bool isDark);
    // Replaces a registered style of the same name. (`register` is a keyword here.)
    static void registerStyle(std::shared_ptr<const EditorStyle> style);

    // The built-in styles, built on first read; assignable.
    static std::shared_ptr<const EditorStyle> defaultLight();
    static void setDefaultLight(std::shared_ptr<const EditorStyle> style);
    static std::shared_ptr<const EditorStyle> defaultDark();
    static void setDefaultDark(std::shared_ptr<const EditorStyle> style);

private:
    QString name_;
    Editor editor_;
    Format format_;
};

} // namespace lv
