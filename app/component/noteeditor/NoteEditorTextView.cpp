#include "app/component/noteeditor/NoteEditorTextView.h"

#include "app/component/noteeditor/text/QtTextFormats.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/DevicePreference.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/gui/FontHelpers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace lv {

namespace {

using A = TextAttribute;

constexpr QChar lineSeparator(0x2028);
constexpr QChar zeroWidthSpace(0x200B);

// The document keeps one character per source character: a carriage return
// before a line feed becomes an invisible space, a lone one a line break.
QString documentText(const QString& source) {
    QString text = source;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'\r')
            text[i] = i + 1 < text.size() && text.at(i + 1) == u'\n' ? zeroWidthSpace : lineSeparator;
    return text;
}

QString sourceText(QString raw) {
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QChar::ParagraphSeparator)
            raw[i] = u'\n';
        else if (c == lineSeparator ||
                 (c == zeroWidthSpace && i + 1 < raw.size() && raw.at(i + 1) == QChar::ParagraphSeparator))
            raw[i] = u'\r';
    }
    return raw;
}

// The editor font: the named family at the editor size, the other family after it
// for what the first lacks.
QFont editorFont(const DevicePreference::Payload& prefs) {
    QFont font = prefs.editorFontName.isEmpty() ? QGuiApplication::font()
                                                : namedOrSystem(prefs.editorFontName, prefs.editorFontSize);
    font.setPointSizeF(prefs.editorFontSize > 0 ? prefs.editorFontSize : 14);
    QStringList families{font.family()};
    const QString other = prefs.editorOtherFontFamily;
    // A leading dot names the platform's own system font.
    families << (other.isEmpty() || other.startsWith(u'.') ? QGuiApplication::font().family() : other);
    font.setFamilies(families);
    return font;
}

} // namespace

NoteEditorTextView::NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter,
                                       QWidget* parent)
    : LvTextView(parent), hideControlCharacter_(hideControlCharacter),
      formatter_(std::make_unique<MarkdownFormatter>()),
      updateStyleDebouncer_(
          Debouncer::milliseconds(50, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    Q_UNUSED(allowsNonContiguousLayout) // Qt lays out a document as a whole
    formatter_->setTextView(this);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Formats written for the formatter are no steps of the user's.
    document()->setUndoRedoEnabled(false);
    viewport()->setMouseTracking(true);
    storage_.didProcessEditing = [this](int mask, CMRange range, qsizetype) {
        storageDidProcessEditing(mask, range);
    };
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!writingDocument_)
            documentChanged();
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) {
                const int height = int(std::ceil(size.height()));
                if (height == lastHeight_)
                    return;
                lastHeight_ = height;
                updateGeometry();
                if (delegate_)
                    delegate_->noteTextViewDidCompleteLayout();
            });
    observePreferences();
    applyStyle();
}

void NoteEditorTextView::scheduleRestyle() {
    QPointer<NoteEditorTextView> self(this);
    updateStyleDebouncer_.run([self] {
        if (self)
            self->applyStyle();
    });
}

void NoteEditorTextView::observePreferences() {
    using P = DevicePreference::Payload;
    const auto restyleOnChange = [this](auto keyPath) {
        using T = std::decay_t<decltype(DevicePreference::shared().payload().*keyPath)>;
        QPointer<NoteEditorTextView> self(this);
        bool first = true;
        DevicePreference::shared()
            .publisher(keyPath)
            .sink([self, first](const T&) mutable {
                // The value of the moment is the one the first style takes.
                if (!std::exchange(first, false) && self)
                    self->scheduleRestyle();
            })
            .store(cancelBag_);
    };
    restyleOnChange(&P::editorFontName);
    restyleOnChange(&P::editorFontSize);
    restyleOnChange(&P::editorOtherFontFamily);
    restyleOnChange(&P::editorCodeFontFamily);
    restyleOnChange(&P::editorStyleName);
    restyleOnChange(&P::editorStrikeCompleteTask);
    restyleOnChange(&P::editorCodeTheme);
    QPointer<NoteEditorTextView> self(this);
    DevicePreference::shared()
        .publisher(&P::editorAutoPair)
        .sink([self](const bool& on) {
            if (self)
                self->autoPairingEnabled_ = on;
        })
        .store(cancelBag_);
    bool first = true;
    useUITheme<LvTheme>(this, [first](NoteEditorTextView* view, const LvTheme&) mutable {
        if (!std::exchange(first, false))
            view->scheduleRestyle();
    });
}

NoteEditorTextView::~NoteEditorTextView() = default;

std::optional<QUrl> NoteEditorTextView::attachmentURL(const QString& link) {
    return delegate_ ? delegate_->fileURL(link) : std::nullopt;
}

void NoteEditorTextView::applyStyle() {
    const DevicePreference::Payload prefs = DevicePreference::shared().payload();
    auto style = EditorStyle::style(prefs.editorStyleName, theme().isDarkTheme());
    const QFont font = editorFont(prefs);
    setFont(font);
    ParagraphStyle paragraph;
    paragraph.lineHeightMultiple = style->editor().lineHeightMultiple;
    defaultParagraphStyle_ = paragraph;
    storage_.setDefaultAttributes(TextAttributes{
        {A::font, font}, {A::foregroundColor, style->editor().foreground}, {A::paragraphStyle, paragraph}});
    formatter_->strikeCompleteTask = prefs.editorStrikeCompleteTask;
    formatter_->setStyle(std::move(style), font, prefs.editorCodeFontFamily);
    if (delegate_)
        delegate_->noteTextViewDidApplyStyle();
}

void NoteEditorTextView::setHideControlCharacter(bool hide) {
    if (hide == hideControlCharacter_)
        return;
    hideControlCharacter_ = hide;
    storageDidProcessEditing(textEditedAttributes, {0, storage_.length()});
}

void NoteEditorTextView::setString(const QString& markdown) {
    writingDocument_ = true;
    setPlainText(documentText(markdown));
    writingDocument_ = false;
    storage_.beginEditing();
    storage_.replaceCharacters({0, storage_.length()}, markdown);
    formatter_->reparse({0, markdown.size()});
    storage_.endEditing();
    // The new document took no formats yet: all of the storage's.
    storageDidProcessEditing(textEditedAttributes, {0, storage_.length()});
}

void NoteEditorTextView::documentChanged() {
    const QString now = sourceText(document()->toRawText());
    const QString& old = storage_.string();
    if (now == old)
        return;
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(now.size(), old.size());
    while (prefix < shorter && now.at(prefix) == old.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && now.at(now.size() - 1 - suffix) == old.at(old.size() - 1 - suffix))
        ++suffix;
    const CMRange replaced{prefix, old.size() - prefix - suffix};
    const QString inserted = now.mid(prefix, now.size() - prefix - suffix);
    storage_.beginEditing();
    storage_.replaceCharacters(replaced, inserted);
    formatter_->reparse({prefix, inserted.size()});
    storage_.endEditing();
}

void NoteEditorTextView::storageDidProcessEditing(int mask, CMRange range) {
    if (!(mask & textEditedAttributes) || range.length <= 0)
        return;
    const auto style = formatter_->style();
    const QtTextFormatColors colors{style ? style->format().controlForeground : QColor(Qt::gray),
                                    style ? style->format().link : QColor(Qt::blue)};
    writingDocument_ = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    storage_.enumerateAttributes(range, [&](const TextAttributes& attributes, CMRange run) {
        cursor.setPosition(int(run.location));
        cursor.setPosition(int(run.upperBound()), QTextCursor::KeepAnchor);
        cursor.setCharFormat(qtCharFormat(attributes, colors, hideControlCharacter_));
    });
    for (QTextBlock block = document()->findBlock(int(range.location));
         block.isValid() && block.position() <= range.upperBound(); block = block.next()) {
        if (block.position() >= storage_.length())
            break;
        if (const ParagraphStyle* paragraph = storage_.attributesAt(block.position()).paragraphStyle()) {
            cursor.setPosition(block.position());
            cursor.setBlockFormat(qtBlockFormat(*paragraph));
        }
    }
    cursor.endEditBlock();
    writingDocument_ = false;
}

void NoteEditorTextView::setTextContainerOrigin(QPoint origin) {
    textContainerOrigin_ = origin;
    setViewportMargins(origin.x(), origin.y(), 0, 0);
    updateGeometry();
}

int NoteEditorTextView::usedHeight() const {
    return int(std::ceil(document()->size().height()));
}

QSize NoteEditorTextView::sizeHint() const {
    return {LvTextView::sizeHint().width(), usedHeight() + textContainerOrigin_.y()};
}

QSize NoteEditorTextView::minimumSizeHint() const {
    return {0, usedHeight() + textContainerOrigin_.y()};
}

std::vector<NoteEditorTextView::Task> NoteEditorTextView::tasks() const {
    std::vector<Task> found;
    const QString& text = storage_.string();
    storage_.enumerateAttributes({0, storage_.length()}, [&](const TextAttributes& attributes, CMRange run) {
        const bool* checked = attributes.get<bool>(A::taskStatus);
        if (!checked)
            return;
        if (!found.empty() && found.back().box.upperBound() == run.location) {
            found.back().box.length += run.length;
            return;
        }
        found.push_back({run, -1, *checked});
    });
    for (Task& task : found) {
        const qsizetype open = text.indexOf(u'[', task.box.location);
        task.mark = open >= 0 && open + 1 < task.box.upperBound() ? open + 1 : task.box.location;
    }
    return found;
}

std::optional<NoteEditorTextView::Task> NoteEditorTextView::taskAt(qsizetype position) const {
    for (const Task& task : tasks())
        if (position >= task.box.location && position < task.box.upperBound())
            return task;
    return std::nullopt;
}

bool NoteEditorTextView::toggleTask(qsizetype position) {
    const std::optional<Task> task = taskAt(position);
    if (!task)
        return false;
    // A read-only view takes the change for this one edit.
    const bool wasReadOnly = isReadOnly();
    setReadOnly(false);
    QTextCursor cursor(document());
    cursor.setPosition(int(task->mark));
    cursor.setPosition(int(task->mark + 1), QTextCursor::KeepAnchor);
    cursor.insertText(task->checked ? QStringLiteral(" ") : QStringLiteral("x"));
    setReadOnly(wasReadOnly);
    if (delegate_)
        delegate_->textDidChange();
    return true;
}

std::optional<CMRange> NoteEditorTextView::hiddenRunAround(qsizetype position) const {
    if (position <= 0 || position >= storage_.length())
        return std::nullopt;
    CMRange run;
    const auto value = storage_.attribute(A::overlayAttachment, position, nullptr, &run);
    const auto* ref = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    if (!ref || !ref->attachment || !ref->attachment->cell() || run.location >= position)
        return std::nullopt;
    const AttachmentCell& cell = *ref->attachment->cell();
    const bool hidden = dynamic_cast<const EmptyAttachmentCell*>(&cell)
                            ? cell.width() == 0 || hideControlCharacter_
                            : hideControlCharacter_ && dynamic_cast<const HeadingAttachmentCell*>(&cell);
    return hidden ? std::optional<CMRange>(run) : std::nullopt;
}

void NoteEditorTextView::keyPressEvent(QKeyEvent* event) {
    // A line feed is a character of the note: Qt's own handling of Return
    // declines on some empty blocks.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly() &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        QTextCursor cursor = textCursor();
        cursor.insertText(QStringLiteral("\n"));
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    const int before = textCursor().position();
    LvTextView::keyPressEvent(event);
    QTextCursor cursor = textCursor();
    const int after = cursor.position();
    if (after == before || !event->isAccepted())
        return;
    // One press crosses a hidden run: the caret never rests inside one.
    if (const auto run = hiddenRunAround(after)) {
        const QTextCursor::MoveMode mode =
            cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
        cursor.setPosition(int(after > before ? run->upperBound() : run->location), mode);
        setTextCursor(cursor);
    }
}

void NoteEditorTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int position = cursorForPosition(event->position().toPoint()).position();
        // The box is hit by either side of its characters.
        for (const int p : {position, position - 1})
            if (p >= 0 && taskAt(p)) {
                toggleTask(p);
                event->accept();
                return;
            }
    }
    LvTextView::mousePressEvent(event);
}

void NoteEditorTextView::mouseMoveEvent(QMouseEvent* event) {
    const int position = cursorForPosition(event->position().toPoint()).position();
    const bool overTask = taskAt(position) || (position > 0 && taskAt(position - 1));
    viewport()->setCursor(overTask ? Qt::PointingHandCursor : Qt::IBeamCursor);
    LvTextView::mouseMoveEvent(event);
}

void NoteEditorTextView::contextMenuEvent(QContextMenuEvent* event) {
    if (delegate_)
        if (QMenu* menu = delegate_->contextMenu(event->globalPos())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
            return;
        }
    LvTextView::contextMenuEvent(event);
}

} // namespace lv
