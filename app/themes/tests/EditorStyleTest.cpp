/*
 * Checks how editor styles are looked up by name, how their records are read from and written to
 * JSON, and which values the two built-in styles hold. The decoding tests feed short snippets, or
 * an edited encoding of the light format, to decodeEditorStyleRecord and compare the value or the
 * whole error text, which starts with the path of the failing key where there is one. The round
 * trip runs the other way, from a built-in format to JSON and back. The lookup tests compare
 * shared pointers, so they ask for the same object and not for equal contents.
 */
#include "app/themes/EditorStyle.h"
#include "app/component/cocoa/Palette.h"
#include "app/themes/EditorStyleCoding.h"
#include "app/themes/SystemColors.h"
#include "app/themes/ThemePalette.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Style = EditorStyle;

// Borrows the editor and format sections of the light default, since the lookup tests need only a
// name and an identity. Two calls with one name give two distinct objects.
std::shared_ptr<const EditorStyle> styleNamed(const QString& name) {
    return std::make_shared<const EditorStyle>(name, EditorStyle::defaultLight()->editor(),
                                               EditorStyle::defaultLight()->format());
}

// The names of the built-in styles get no special treatment: "DefaultLight" with the dark flag
// gives the dark style, just as an unknown name does.
TEST(EditorStyleLookupTest, WithoutARegisteredStyleTheDarkFlagChooses) {
    for (const QString& name : {QString(), QStringLiteral("DefaultLight"), QStringLiteral("DefaultDark"),
                                QStringLiteral("Solarized")}) {
        EXPECT_EQ(EditorStyle::style(name, false), EditorStyle::defaultLight()) << name.toStdString();
        EXPECT_EQ(EditorStyle::style(name, true), EditorStyle::defaultDark()) << name.toStdString();
    }
    EXPECT_EQ(EditorStyle::style(QStringLiteral("DefaultLight"), true)->name(),
              QStringLiteral("DefaultDark"));
    // Shared, never copied.
    EXPECT_EQ(EditorStyle::style(QString(), true).get(), EditorStyle::style(QString(), true).get());
}

TEST(EditorStyleLookupTest, ARegisteredStyleIsFoundByItsExactNameAndReplacedBySameName) {
    const auto sepia = styleNamed(QStringLiteral("Sepia"));
    // Nothing here takes the style out again, so a later test in this program cannot count on
    // "Sepia" being an unknown name.
    EditorStyle::registerStyle(sepia);
    EXPECT_EQ(EditorStyle::style(QStringLiteral("Sepia"), false), sepia);
    // Once the name matches, the dark flag no longer has a say.
    EXPECT_EQ(EditorStyle::style(QStringLiteral("Sepia"), true), sepia);
    // The lookup minds upper and lower case, so "sepia" counts as unknown and the flag decides.
    EXPECT_EQ(EditorStyle::style(QStringLiteral("sepia"), true), EditorStyle::defaultDark());

    // Equal in content to the first but at another address, so the check below passes only if the
    // newer object took its place.
    const auto second = styleNamed(QStringLiteral("Sepia"));
    EditorStyle::registerStyle(second);
    EXPECT_EQ(EditorStyle::style(QStringLiteral("Sepia"), true), second);
}

TEST(EditorStyleLookupTest, HeadingLevelsOutsideTwoToSixGiveH1) {
    const Style::Format& format = EditorStyle::defaultLight()->format();
    // 1 is the proper level of h1; the others fall just below, well below and just above the range
    // and end up there too.
    for (int level : {1, 0, -3, 7}) {
        EXPECT_EQ(format.heading(level), format.h1) << level;
    }
    // Indexed by level minus two: level 2 reads entry 0, which is h2, and level 6 reads entry 4,
    // which is h6.
    const Style::Block* blocks[] = {&format.h2, &format.h3, &format.h4, &format.h5, &format.h6};
    for (int level = 2; level <= 6; ++level) {
        EXPECT_EQ(format.heading(level), *blocks[level - 2]) << level;
        // Without this, a wrong fallback to h1 could pass the line above if the two blocks
        // happened to be equal.
        EXPECT_NE(format.heading(level).font.size, format.h1.font.size) << level;
    }
}

TEST(EditorStyleLookupTest, FontWeightRawValues) {
    // The valid numbers run from 1 to 12 with gaps at 4, 7 and 10. The other three lie beyond the
    // two ends.
    for (int raw : {4, 7, 10, 0, 13, -1}) {
        EXPECT_EQ(fontWeightFromRawValue(raw), std::nullopt) << raw;
    }
    const std::pair<int, FontWeight> valid[] = {
        {1, FontWeight::ultraLight}, {2, FontWeight::thin},   {3, FontWeight::light},
        {5, FontWeight::regular},    {6, FontWeight::medium}, {8, FontWeight::semibold},
        {9, FontWeight::bold},       {11, FontWeight::heavy}, {12, FontWeight::black}};
    for (const auto& [raw, weight] : valid) {
        EXPECT_EQ(fontWeightFromRawValue(raw), weight) << raw;
    }
}

// JSON snippets of single records: decoded, or the error they give.
const char* const gutterJson =
    R"({"fontName":"AvenirNext-Medium","fontSize":16,"fontSizeSub":12,"color":"#00A6FC"})";

// The extra text goes in after the gutter object, so it has to be empty or start with a comma. For
// example ,"textColor":null becomes one more key of the block.
QByteArray blockJson(const char* extra) {
    return QByteArray(
               R"({"paragraph":{"lineHeight":1,"lineSpacing":0,"spacing":0},"font":{"size":1.8,"weight":6,"traits":0},"gutter":)") +
           gutterJson + extra + "}";
}

// One snippet with its outcome. The error text is compared only when no font is expected, and then
// in full.
struct FontCase {
    const char* json;
    std::optional<Style::Font> font; // absent: decoding fails
    const char* error;
};

TEST(EditorStyleCodingTest, FontCases) {
    // 4294967297 is 2^32 + 1 and would shrink to 1 if traits passed through 32 bits. The last two
    // snippets fail before a key is read, so their messages carry no key in front.
    const FontCase cases[] = {
        {R"({"size":1,"traits":0})", Style::Font{1, std::nullopt, 0}, ""},
        {R"({"size":1,"weight":null,"traits":0})", Style::Font{1, std::nullopt, 0}, ""},
        {R"({"size":1,"weight":9,"traits":1})", Style::Font{1, FontWeight::bold, 1}, ""},
        {R"({"size":0.7,"traits":4294967297})", Style::Font{0.7, std::nullopt, 4294967297u}, ""},
        {R"({"size":1,"weight":4,"traits":0})", std::nullopt,
         "weight: Cannot initialize FontWeight from invalid Int value 4"},
        {R"({"size":1,"weight":"bold","traits":0})", std::nullopt, "weight: Expected an integer"},
        {R"({"size":1})", std::nullopt, "traits: Key not found"},
        {R"({"size":null,"traits":0})", std::nullopt, "size: Expected a value but found null"},
        {R"({"size":"1","traits":0})", std::nullopt, "size: Expected a number"},
        {R"({"size":1,"traits":-1})", std::nullopt, "traits: Expected an unsigned integer"},
        {R"([1])", std::nullopt, "Expected an object"},
        {R"({"size":)", std::nullopt, "The given data was not valid JSON."},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = decodeEditorStyleRecord<Style::Font>(c.json);
        if (c.font) {
            // An ASSERT leaves the whole test, not just this round of the loop. It is needed
            // because the next line reads a value that a failed result does not have.
            ASSERT_TRUE(result.isSuccess()) << result.error().description().toStdString();
            EXPECT_EQ(result.value(), *c.font);
        } else {
            ASSERT_TRUE(result.isFailure());
            EXPECT_EQ(result.error().description().toStdString(), c.error);
        }
    }
    // An absent weight is left out, never written as null.
    EXPECT_EQ(encodeEditorStyleRecord(Style::Font{1, std::nullopt, 0}),
              QByteArray(R"({"size":1.0,"traits":0})"));
}

// Without a colour the case expects the whole gutter record to fail, because its colour is
// required.
struct ColorCase {
    const char* text;
    std::optional<QColor> color;
};

TEST(EditorStyleCodingTest, GutterColourCases) {
    // The short form doubles each digit, so 3AF becomes 33 AA FF, and the leading # may be
    // missing. The fourth pair is alpha, 0x80 being 128. A G is no hex digit, and four digits are
    // not a known length.
    const ColorCase cases[] = {
        {"#3AF", QColor(0x33, 0xAA, 0xFF)},
        {"33AAFF", QColor(0x33, 0xAA, 0xFF)},
        {"#33aaff", QColor(0x33, 0xAA, 0xFF)},
        {"#33AAFF80", QColor(0x33, 0xAA, 0xFF, 128)},
        {"#33AG00", std::nullopt},
        {"#33AA", std::nullopt},
        {"", std::nullopt},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray json =
            QByteArray(R"({"fontName":"F","fontSize":16,"fontSizeSub":12,"color":")") + c.text + "\"}";
        const auto result = decodeEditorStyleRecord<Style::Gutter>(json);
        if (c.color) {
            ASSERT_TRUE(result.isSuccess());
            // Compared as hex text, so a difference smaller than one 8-bit step does not count.
            EXPECT_EQ(hexString(result.value().color), hexString(*c.color));
        } else {
            ASSERT_TRUE(result.isFailure());
            EXPECT_EQ(result.error().description(), QStringLiteral("color: Failed to convert to Color"));
        }
    }
}

// The opposite of the gutter colour: an optional colour with the wrong text, or even a number,
// becomes absent and the block still decodes.
TEST(EditorStyleCodingTest, OptionalColoursThatCannotBeReadAreAbsent) {
    const char* const extras[] = {"", R"(,"textColor":null)", R"(,"textColor":"no colour")",
                                  R"(,"textColor":12)"};
    for (const char* extra : extras) {
        const auto result = decodeEditorStyleRecord<Style::Block>(blockJson(extra));
        ASSERT_TRUE(result.isSuccess()) << extra;
        EXPECT_EQ(result.value().textColor, std::nullopt) << extra;
    }
    // Shows that the key is read at all; otherwise the absent colours above would prove nothing.
    const auto withColor = decodeEditorStyleRecord<Style::Block>(blockJson(R"(,"textColor":"#767682")"));
    ASSERT_TRUE(withColor.isSuccess());
    EXPECT_EQ(withColor.value().textColor, color767682());
}

// Follows one block both ways: weight 6 is read as medium and written as 6 again, and the gutter
// colour comes back in lower case.
TEST(EditorStyleCodingTest, WorkedExampleHeadingBlock) {
    const auto result = decodeEditorStyleRecord<Style::Block>(blockJson(""));
    ASSERT_TRUE(result.isSuccess());
    const Style::Block& block = result.value();
    EXPECT_EQ(block.paragraph, (Style::Paragraph{1, 0, 0}));
    EXPECT_EQ(block.font, (Style::Font{1.8, FontWeight::medium, 0}));
    EXPECT_EQ(block.textColor, std::nullopt);
    EXPECT_EQ(block.gutter.fontName, QStringLiteral("AvenirNext-Medium"));
    EXPECT_EQ(block.gutter.fontSize, 16);
    EXPECT_EQ(block.gutter.fontSizeSub, 12);
    EXPECT_EQ(block.gutter.color, QColor(0x00, 0xA6, 0xFC));

    const QJsonObject encoded = QJsonDocument::fromJson(encodeEditorStyleRecord(block)).object();
    // QJsonObject lists its keys in alphabetical order, whatever their order in the text. That
    // textColor is not among them shows that an absent colour is left out.
    EXPECT_EQ(encoded.keys(), (QStringList{"font", "gutter", "paragraph"}));
    EXPECT_EQ(encoded["gutter"].toObject()["color"].toString(), QStringLiteral("#00a6fc"));
    EXPECT_EQ(encoded["font"].toObject()["weight"].toInt(), 6);
}

TEST(EditorStyleCodingTest, EncodedColoursAreLowerCaseWithAlphaOnlyBelowOne) {
    const Style::ThematicBreak opaque{1, QColor(0xAB, 0xCD, 0xEF)};
    // Compared byte by byte, so the order of the keys and the form 1.0 are part of what is
    // checked. Parsing the text first would hide both.
    EXPECT_EQ(encodeEditorStyleRecord(opaque), QByteArray(R"({"thickness":1.0,"color":"#abcdef"})"));
    // Alpha 0x80 is 128 of 255, about 0.5, so two more digits follow the colour. The opaque one
    // above gets no ff.
    const Style::ThematicBreak translucent{1, QColor(0xAB, 0xCD, 0xEF, 0x80)};
    EXPECT_EQ(encodeEditorStyleRecord(translucent), QByteArray(R"({"thickness":1.0,"color":"#abcdef80"})"));
}

// The key must exist: removing an unknown one changes nothing, and the case would then decode
// without the expected error.
QByteArray withoutKey(const QByteArray& json, const QString& key) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Replaces one value exactly one level below the root and leaves the rest of the JSON as it was.
QByteArray withValue(const QByteArray& json, const QString& group, const QString& key,
                     const QJsonValue& value) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    QJsonObject inner = object[group].toObject();
    inner[key] = value;
    // The inner object is a copy, so the change is lost unless it is put back.
    object[group] = inner;
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(EditorStyleCodingTest, FormatFailuresNameTheirCodingPath) {
    const QByteArray light = encodeEditorStyleRecord(EditorStyle::defaultLight()->format());
    QJsonObject h1 = QJsonDocument::fromJson(light).object()["h1"].toObject();
    QJsonObject gutter = h1["gutter"].toObject();
    // This colour sits one level deeper than withValue reaches, so the gutter is changed here and
    // handed over whole as the new value.
    gutter["color"] = "#00G6FC";
    h1["gutter"] = gutter;

    // Each case spoils one thing in an encoding that is otherwise valid, so the message can only
    // come from that spot. QJsonValue() stands for null. The "format." in front is added by the
    // decoder, as the JSON itself starts inside the format.
    const std::pair<QByteArray, QString> cases[] = {
        {withoutKey(light, "controlForeground"), "format.controlForeground: Key not found"},
        {withValue(light, "h1", "gutter", gutter), "format.h1.gutter.color: Failed to convert to Color"},
        {withValue(light, "bold", "weight", 7),
         "format.bold.weight: Cannot initialize FontWeight from invalid Int value 7"},
        {withValue(light, "file", "borderWidth", QJsonValue()),
         "format.file.borderWidth: Expected a value but found null"},
        {withValue(light, "superscript", "offset", 1.5), "format.superscript.offset: Expected an integer"},
    };
    for (const auto& [json, message] : cases) {
        const auto result = decodeEditorStyleRecord<Style::Format>(json);
        ASSERT_TRUE(result.isFailure()) << message.toStdString();
        EXPECT_EQ(result.error().description(), message);
    }
}

TEST(EditorStyleCodingTest, EditorSectionDecodes) {
    // Carries a key the record does not know and lacks selectedForeground; neither may make it
    // fail.
    const auto result = decodeEditorStyleRecord<Style::Editor>(
        R"({"gutterSize":28,"lineHeightMultiple":1.25,"caretColor":"#00a6fc","foreground":"#333333",)"
        R"("background":"#ffffff","selectedBackground":"#3399ff33","unknown":true})");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value().gutterSize, 28);
    EXPECT_EQ(result.value().selectedForeground, std::nullopt);
    EXPECT_EQ(result.value().selectedBackground, color3399FF33());

    // Several required keys are missing here, yet the error names just one, lineHeightMultiple.
    const auto missing = decodeEditorStyleRecord<Style::Editor>(R"({"gutterSize":28})");
    ASSERT_TRUE(missing.isFailure());
    EXPECT_EQ(missing.error().description(), QStringLiteral("editor.lineHeightMultiple: Key not found"));
}

// Colours go through 8-bit hex text, so a decoded colour is the stored one truncated
// to 8 bits: the second encoding equals the first, and colours agree within one step.
void expectRoundTrip(const Style::Format& format) {
    const QByteArray encoded = encodeEditorStyleRecord(format);
    const auto decoded = decodeEditorStyleRecord<Style::Format>(encoded);
    // In a helper an ASSERT returns only to the caller, so a failing light format does not keep
    // the dark one from being checked.
    ASSERT_TRUE(decoded.isSuccess()) << decoded.error().description().toStdString();
    EXPECT_EQ(encodeEditorStyleRecord(decoded.value()), encoded);
    EXPECT_EQ(decoded.value().h1.font, format.h1.font);
    EXPECT_EQ(decoded.value().italic, format.italic);
    EXPECT_EQ(decoded.value().superscript, format.superscript);
    // Cutting to 8 bits loses less than one step of 1/255. For example 0.799598 becomes 203/255,
    // about 0.796, which is 0.0035 lower and within the limit of 0.0039.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.redF() - b.redF()) <= 1 / 255.0 && std::abs(a.greenF() - b.greenF()) <= 1 / 255.0 &&
               std::abs(a.blueF() - b.blueF()) <= 1 / 255.0 && std::abs(a.alphaF() - b.alphaF()) <= 1 / 255.0;
    };
    EXPECT_TRUE(near(decoded.value().link, format.link));
    EXPECT_TRUE(near(decoded.value().h1.gutter.color, format.h1.gutter.color));
    EXPECT_TRUE(near(decoded.value().highlight.background, format.highlight.background));
    // Colours that are whole 8-bit steps come back equal.
    EXPECT_EQ(decoded.value().task, format.task);
    EXPECT_EQ(decoded.value().quote.textColor, format.quote.textColor);
}

TEST(EditorStyleCodingTest, BuiltInFormatsEncodeAndDecodeBack) {
    expectRoundTrip(EditorStyle::defaultLight()->format());
    expectRoundTrip(EditorStyle::defaultDark()->format());
}

TEST(BuiltInEditorStylesTest, TellingValues) {
    const auto light = EditorStyle::defaultLight();
    const auto dark = EditorStyle::defaultDark();
    EXPECT_EQ(light->name(), QStringLiteral("DefaultLight"));
    EXPECT_EQ(dark->name(), QStringLiteral("DefaultDark"));
    EXPECT_EQ(light, EditorStyle::defaultLight());

    // Values the two styles have in common. The trace names the style, as the lines themselves do
    // not tell which one failed.
    for (const auto& style : {light, dark}) {
        SCOPED_TRACE(style->name().toStdString());
        const Style::Format& f = style->format();
        EXPECT_EQ(f.heading(1).font, (Style::Font{1.8, FontWeight::medium, 0}));
        EXPECT_EQ(f.heading(6).font, (Style::Font{1.0, FontWeight::medium, 0}));
        EXPECT_EQ(f.list.font.weight, std::nullopt);
        EXPECT_EQ(f.quote.textColor, color767682());
        EXPECT_EQ(f.h1.gutter.fontName, QStringLiteral("AvenirNext-Medium"));
        EXPECT_EQ(style->editor().selectedForeground, std::nullopt);
        EXPECT_EQ(style->editor().selectedBackground, std::nullopt);
        EXPECT_EQ(style->editor().gutterSize, 28);
        EXPECT_EQ(style->editor().lineHeightMultiple, 1.25);
        // The array puts the five measures into one comparison, in the order radius, horizontal
        // padding, vertical padding, margin, border width.
        EXPECT_EQ((std::array{f.codeBlock.radius, f.codeBlock.paddingH, f.codeBlock.paddingV,
                              f.codeBlock.margin, f.codeBlock.borderWidth}),
                  (std::array{4.0, 8.0, 5.0, 3.0, 1.0}));
        EXPECT_EQ(
            (std::array{f.code.radius, f.code.paddingH, f.code.paddingV, f.code.margin, f.code.borderWidth}),
            (std::array{4.0, 2.0, 2.0, 2.0, 1.0}));
        EXPECT_EQ(f.italic, (Style::Font{1.0, std::nullopt, 1}));
        EXPECT_EQ(f.bold, (Style::Font{1.0, FontWeight::bold, 0}));
        EXPECT_EQ(f.underline.style, 1);
        // The inner braces are the font, 0.7 in size without a weight; the 1 after them is the
        // offset.
        EXPECT_EQ(f.superscript, (Style::SuperScript{{0.7, std::nullopt, 0}, 1}));
        EXPECT_EQ(f.task.background, clearColor());
    }

    const Style::Format& lf = light->format();
    const Style::Format& df = dark->format();
    EXPECT_EQ(df.file.borderWidth, 0);
    EXPECT_EQ(df.file.borderRadius, 4);
    EXPECT_EQ(lf.file.borderWidth, 1);
    EXPECT_EQ(lf.file.borderRadius, 3);
    // The dark link has a colour of its own, while in the light style the link must equal the
    // caret colour, as checked below.
    EXPECT_NE(df.link, dark->editor().caretColor);
    EXPECT_EQ(hexString(df.link), QStringLiteral("#41cbff")); // 0.799598 * 255 truncates to 0xcb
    const QColor accent = light->editor().caretColor;
    EXPECT_EQ(hexString(accent), QStringLiteral("#00a5fb"));
    // Compared as QColor and not as hex text, so these must be the very same colour and not merely
    // round to it.
    for (const QColor& color : {lf.h1.gutter.color, lf.quote.gutter.color, lf.underline.color, lf.link}) {
        EXPECT_EQ(color, accent);
    }
    EXPECT_EQ(light->editor().foreground, color333333());
    EXPECT_EQ(dark->editor().foreground, colorDDDDDD());
    EXPECT_EQ(light->editor().background, whiteColor());
    EXPECT_EQ(lf.strikethrough.color, colorB0B0B0());
    EXPECT_EQ(lf.thematicBreak.color, color999999());
    EXPECT_EQ(df.thematicBreak.color, color777777());
    EXPECT_EQ(hexString(df.highlight.background), QStringLiteral("#005fa7ea"));
    // The desktop's tertiary label colour, each style in its own look.
    EXPECT_EQ(lf.task.border, systemColor(SystemColor::tertiaryLabel, lightPalette()));
    // The palettes are passed in, so the result does not depend on the palette the application has
    // at the moment.
    EXPECT_EQ(df.task.borderChecked, systemColor(SystemColor::tertiaryLabel, darkPalette()));
    EXPECT_EQ(lf.codeBlock.borderColor, lf.file.borderColor);
    EXPECT_EQ(hexString(df.file.background), QStringLiteral("#fefffe18"));
}

} // namespace
} // namespace lv
