/*
 * Gives formatter tests a host that joins a text storage to a MarkdownFormatter, and a way to
 * write the resulting attributes as comparable text. The constructor hands the formatter the whole
 * text once. Each later edit changes the storage first, then passes on a document of the new text
 * with the changed ranges, all between beginEditing and endEditing. The describe functions then
 * read the stored attributes back, so that an edited host can be compared with a fresh one.
 */
#include "app/component/noteeditor/tests/FormatterTestSupport.h"

namespace lv::test {

// Family and size are fixed because describeValue prints both, and the application's default font
// would make the results vary.
QFont baseFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(14);
    return font;
}

namespace {

// Formatter tests look at cells, not at pictures: every load is refused at once.
class RefusingLoader : public NoteDataLoader {
    class Task : public NoteLoadTask {
    public:
        // Nothing is left to cancel, since load has completed before it returns its task.
        void cancel() override {}
    };

public:
    std::shared_ptr<NoteLoadTask> load(const QUrl&, Completion completion) override {
        // Runs inside load, so the caller's completion is called before the caller holds the task.
        completion(QStringLiteral("formatter tests load no pictures"));
        return std::make_shared<Task>();
    }
};

} // namespace

// Built on the first call and shared by every host after that.
NoteImagePipeline& refusingPipeline() {
    // Left alive at exit: its workers may still hold it.
    static auto* pipeline =
        new NoteImagePipeline(NoteImagePipeline::Configuration{std::make_shared<RefusingLoader>(), nullptr});
    return *pipeline;
}

FormatterHost::FormatterHost(const QString& text, bool hide, std::shared_ptr<const EditorStyle> style)
    : storage(text), hide(hide) {
    paragraph.lineHeightMultiple = 1.2;
    formatter.setImagePipeline(&refusingPipeline());
    formatter.codeTheme.clear();
    formatter.setTextView(this);
    formatter.setStyle(std::move(style), baseFont(), QStringLiteral("Menlo"));
    // Comes after the pipeline, view and style are set, and reports the whole text as changed.
    formatter.setDocument(std::make_unique<CMDocument>(text), {0, text.size()});
}

std::optional<QUrl> FormatterHost::attachmentURL(const QString& link) {
    // Drops the first eight characters of the link, so one of thirteen keeps its last five; a link
    // of eight or fewer leaves just the folder.
    return QUrl(QStringLiteral("file:///files/") + link.mid(8));
}

// The range counts in the old text, while the formatter is told the place in the new text and the
// old length. Replacing {5, 3} by "ab" reports {5, 2} and 3.
void FormatterHost::edit(CMRange range, const QString& string) {
    storage.beginEditing();
    storage.replaceCharacters(range, string);
    formatter.setDocument(std::make_unique<CMDocument>(storage.string()), {range.location, string.size()},
                          {{{range.location, string.size()}, range.length}});
    storage.endEditing();
}

// Ranges count in the old text, must not be empty as a list, and need a string each. shift moves
// them to the new text: {2, 1} by "abc" and {10, 4} by "" give {2, 3} with a shift of 2, then {12,
// 0}.
void FormatterHost::edit(const std::vector<CMRange>& ranges, const QStringList& strings,
                         std::unique_ptr<CMDocument> document) {
    std::vector<MarkdownFormatter::Replaced> replaced;
    qsizetype shift = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        replaced.push_back({{ranges[i].location + shift, strings[qsizetype(i)].size()}, ranges[i].length});
        shift += strings[qsizetype(i)].size() - ranges[i].length;
    }
    storage.beginEditing();
    storage.replaceCharacters(ranges, strings);
    // One span from the first change to the end of the last, untouched text between included: {2,
    // 10} in that example.
    const CMRange edited = CMRange{replaced.front().range.location,
                                   replaced.back().range.upperBound() - replaced.front().range.location};
    if (!document)
        document = std::make_unique<CMDocument>(storage.string());
    formatter.setDocument(std::move(document), edited, replaced);
    storage.endEditing();
}

namespace {

// Types without a branch of their own end in the int cast, so a new alternative that cannot be
// cast will not compile until it gets one.
QString describeValue(const TextAttributeValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, double>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, QColor>)
                return v.name(QColor::HexArgb);
            else if constexpr (std::is_same_v<T, QFont>)
                return QStringLiteral("%1/%2/%3/%4")
                    .arg(v.family())
                    .arg(v.pointSizeF())
                    .arg(v.weight())
                    .arg(v.italic());
            else if constexpr (std::is_same_v<T, ParagraphStyle>) {
                // A quote of level 2 followed by another kind of block gives "q2c".
                QString blocks;
                for (const auto& block : v.textBlocks)
                    if (const auto* quote = std::get_if<QuoteTextBlock>(&block))
                        blocks += QStringLiteral("q%1").arg(quote->level);
                    else
                        blocks += QStringLiteral("c");
                return QStringLiteral("p(%1,%2,%3,%4%5)")
                    .arg(v.firstLineHeadIndent)
                    .arg(v.headIndent)
                    .arg(v.tailIndent)
                    .arg(v.lineHeightMultiple)
                    .arg(blocks);
            } else if constexpr (std::is_same_v<T, AttachmentRef>)
                return v.attachment && v.attachment->cell() ? v.attachment->cell()->description()
                                                            : QStringLiteral("?");
            else if constexpr (std::is_same_v<T, RoundedBackgroundStyle>)
                return QStringLiteral("bg%1").arg(int(v.part));
            else
                return QString::number(int(v));
        },
        value);
}

} // namespace

QString describe(const TextAttributes& attributes) {
    QStringList parts;
    for (const auto& [key, value] : attributes.entries())
        parts << QStringLiteral("%1=%2").arg(int(key)).arg(describeValue(value));
    return parts.join(u' ');
}

// The loop goes one step past the end to close the last run, so descriptions a, a, b give "0-2: a"
// and "2-3: b", ends exclusive. An empty storage gives no runs.
QStringList describe(const LvTextStorage& storage) {
    QStringList runs;
    qsizetype start = 0;
    QString last;
    for (qsizetype i = 0; i <= storage.length(); ++i) {
        const QString here = i < storage.length() ? describe(storage.storedAttributesAt(i)) : QString();
        if (i > 0 && (i == storage.length() || here != last)) {
            // The description is filled in last, so a percent sign within it cannot be taken for a
            // placeholder.
            runs << QStringLiteral("%1-%2: %3").arg(start).arg(i).arg(last);
            start = i;
        }
        last = here;
    }
    return runs;
}

} // namespace lv::test
