#pragma once

#include "app/component/noteeditor/styles/MarkdownFormatter.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace lv::test {

// A text view without widgets: a storage, a formatter and the edits a view makes.
class FormatterHost : public MarkdownFormatter::TextView {
public:
    explicit FormatterHost(const QString& text, bool hide = false,
                           std::shared_ptr<const EditorStyle> style = EditorStyle::defaultLight());
    LvTextStorage& textStorage() override { return storage; }
    bool hideControlCharacter() const override { return hide; }
    std::optional<ParagraphStyle> defaultParagraphStyle() const override { return paragraph; }
    std::optional<QUrl> attachmentURL(const QString& link) override;
    // Formulas always show their pictures, so that an edited text and a fresh one agree.
    bool isEditable() const override { return false; }

    // Replaces characters and restyles in one pass, as the view does.
    void edit(CMRange range, const QString& string);
    // Several ranges at once, in order and apart, told to the formatter one by
    // one; with the new text's document when one is at hand.
    void edit(const std::vector<CMRange>& ranges, const QStringList& strings,
              std::unique_ptr<CMDocument> document = nullptr);

    LvTextStorage storage;
    MarkdownFormatter formatter;
    bool hide;
    ParagraphStyle paragraph;
};

// A pipeline that refuses every load at once: no picture is decoded on a
// worker that could outlive the test program.
NoteImagePipeline& refusingPipeline();
QFont baseFont();
// Each run as "start-end: key=value ...", runs of equal description joined;
// cells by kind and fields, so fresh identity-equal cells compare alike.
QStringList describe(const LvTextStorage& storage);
QString describe(const TextAttributes& attributes);

} // namespace lv::test
