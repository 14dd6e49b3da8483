/*
 * Lets the user edit a cite-key pattern and shows at once the key it makes for a fixed sample
 * item. The binding rule_ holds the pattern: typing and help insertions write it, then update()
 * reads it back into the field and the example line. Focus events of the field record it in one
 * shared pointer and in an open help window's targetInput, which is how a click in the help finds
 * its way back to JabrefRule::insert(). insertJabrefEntry() works out the place of such an
 * insertion on plain strings, apart from any widget.
 */
#include "app/preferences/JabrefRule.h"

#include "app/preferences/JabrefHelpWindowController.h"
#include "app/util/LocalizedString.h"
#include "lib/text/citekey/JabrefFomatter.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

namespace {

// A bracket written with a backslash before it is literal text and neither opens nor closes a
// token. The index must lie within the text; at 0 there is nothing before it to look at.
bool unescaped(const QString& text, int i, QChar c) {
    return text[i] == c && (i == 0 || text[i - 1] != u'\\');
}

} // namespace

// With the caret at 3 in "[auth]_[year]", ":upper" goes before the bracket at 5 and gives
// "[auth:upper]_[year]" with the caret at 5 + 6 = 11, ready for another modifier. "[title]" from
// the same caret goes behind that bracket, at 6, and gives "[auth][title]_[year]" with the caret
// at 13.
JabrefInsertion insertJabrefEntry(const QString& original, int selectionStart, int selectionLength,
                                  const QString& insertion) {
    QString text = original;
    int p = 0;
    // A start outside the text removes nothing and leaves the position at 0, so the insertion then
    // works from the front.
    if (selectionStart >= 0 && selectionStart <= text.size()) {
        p = selectionStart;
        // A selection reaching past the end is cut to what is there: start 7 and length 9 in a
        // text of 10 remove 3 characters.
        const int length = std::clamp(selectionLength, 0, int(text.size()) - p);
        text.remove(p, length);
    }
    const int n = int(text.size());
    if (n > 0) {
        if (insertion.startsWith(u':')) {
            int at = p;
            while (at < n && !unescaped(text, at, u']'))
                ++at;
            if (at == n) {
                // No closing bracket at or after the caret: the last token's.
                at = n - 1;
                // For "[auth]_" with the caret at the end, the forward search runs out at 7 and
                // this one steps back to the bracket at 5, giving "[auth:upper]_".
                while (at >= 0 && !unescaped(text, at, u']'))
                    --at;
            }
            // A pattern without any token keeps the caret's place.
            if (at >= 0)
                p = at;
        } else {
            // The first bracket met tells where the caret is. A closing one means it is inside a
            // token, so the position moves behind it; an opening one means it is between tokens
            // and stays. With the caret at 6 in "[auth]_[year]", the scan stops at the bracket at
            // 7 and the position remains 6.
            for (int i = p; i < n; ++i) {
                if (unescaped(text, i, u']')) {
                    p = i + 1;
                    break;
                }
                if (unescaped(text, i, u'['))
                    break;
            }
        }
    }
    text.insert(p, insertion);
    return {text, p + int(insertion.size())};
}

// ---- the field

JabrefRuleInputNS::JabrefRuleInputNS(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setObjectName(QStringLiteral("JabrefRuleInputNS"));
}

namespace {
// One pointer shared by all pattern fields. Being a QPointer, it becomes null if the field is
// destroyed while it has the focus.
QPointer<JabrefRuleInputNS>& focusedField() {
    static QPointer<JabrefRuleInputNS> field;
    return field;
}
} // namespace

JabrefRuleInputNS* JabrefRuleInputNS::focused() {
    return focusedField();
}

// Works because JabrefRule passes itself as the field's parent; under another parent the result is
// null, which the help's insert() checks.
JabrefRule* JabrefRuleInputNS::row() const {
    return qobject_cast<JabrefRule*>(parentWidget());
}

void JabrefRuleInputNS::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    focusedField() = this;
    // When no help is open yet, the pointer set above serves instead: the help window reads
    // focused() while it is constructed.
    if (auto* help = JabrefHelpWindowController::current())
        help->targetInput = this;
    emit focusChanged(true);
}

void JabrefRuleInputNS::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Both pointers are cleared only if they still name this field, so losing the focus cannot
    // undo another field's claim.
    if (focusedField() == this)
        focusedField() = nullptr;
    if (auto* help = JabrefHelpWindowController::current(); help && help->targetInput == this)
        help->targetInput = nullptr;
    emit focusChanged(false);
}

// ---- the example line

JabrefExampleLine::JabrefExampleLine(QWidget* parent) : QWidget(parent) {
    // The text's width is ignored, so a long key never widens the row; it is elided instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void JabrefExampleLine::setText(const QString& text, int suffixStart) {
    if (text == text_ && suffixStart == suffixStart_)
        return;
    text_ = text;
    suffixStart_ = suffixStart;
    setToolTip(text);
    update();
}

QString JabrefExampleLine::shownText() const {
    // At least one pixel, so the width stays positive even before the widget has been laid out.
    return fontMetrics().elidedText(text_, Qt::ElideRight, std::max(1, contentsRect().width()));
}

QSize JabrefExampleLine::sizeHint() const {
    return {1, fontMetrics().height()};
}

QSize JabrefExampleLine::minimumSizeHint() const {
    return sizeHint();
}

void JabrefExampleLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(0.5);
    const QString shown = shownText();
    // suffixStart_ counts in the whole text, while the shown one may be shorter. With a suffix
    // from 24 and a text elided to 20 characters, the split is 20 and nothing is drawn in the
    // second colour. A negative start means there is no suffix.
    const int split = suffixStart_ < 0 ? int(shown.size()) : std::min(suffixStart_, int(shown.size()));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    QRect room = contentsRect();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(room, flags, shown.left(split));
    if (split < shown.size()) {
        // The second part starts where the first one ends, measured in the same font.
        room.setLeft(room.left() + fontMetrics().horizontalAdvance(shown.left(split)));
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(room, flags, shown.mid(split));
    }
}

// ---- the row

const QVariantMap& JabrefRule::sampleItem() {
    // Built on the first call and then shared. List values are present even when empty, as for au2
    // to au4 and tags.
    static const QVariantMap item = [] {
        QVariantMap m;
        m.insert("abstr",
                 QStringLiteral(
                     "In this paper we present Brushables\u2014a novel approach to example-based painting"));
        m.insert("accessd", QStringLiteral("2018-09"));
        m.insert("archloc", QStringLiteral("London"));
        m.insert("au0",
                 QStringList{QStringLiteral("Michal Luk\u00e1\u010d"), QStringLiteral("Jakub Fi\u0161er"),
                             QStringLiteral("Paul Asente"), QStringLiteral("Jingwan Lu"),
                             QStringLiteral("Eli Shechtman"), QStringLiteral("Daniel S\u00fdkora")});
        m.insert("au1", QStringList{QStringLiteral("Olga Sorkine-Hornung"), QStringLiteral("Mark Pauly"),
                                    QStringLiteral("L\u00e9a Mart\u00edn")});
        m.insert("au2", QStringList());
        m.insert("au3", QStringList());
        m.insert("au4", QStringList());
        m.insert("container", QString());
        m.insert("date", QStringLiteral("2015-08"));
        m.insert("doctype", QStringLiteral("jour"));
        m.insert("extra", QString());
        m.insert("id", QStringLiteral("-2QzdfV07uU-3UUrO5pEU5A"));
        m.insert("importat", qint64(1557660973));
        m.insert("issn", QString());
        m.insert("issue", QString());
        m.insert("jrnl", QStringLiteral("Computer Graphics Forum"));
        m.insert("keywords",
                 QStringList{QStringLiteral("brush"), QStringLiteral("graphic"), QStringLiteral("edge")});
        m.insert("lang", QStringLiteral("English"));
        m.insert("marked", false);
        m.insert("openat", 1558150712.839);
        m.insert("page", QStringLiteral("257-268"));
        m.insert("rating", 0);
        m.insert("series", QString());
        m.insert("subtitle", QString());
        m.insert("tags", QStringList());
        m.insert("title",
                 QStringLiteral("Brushables: Example based Edge-aware Directional Texture Painting"));
        m.insert("url", QStringLiteral("https://doi.org/10.1111/cgf.12758"));
        m.insert("volume", QStringLiteral("34"));
        m.insert("citation", QStringLiteral("(Luk\u00e1\u010d et al., 2015)"));
        return m;
    }();
    return item;
}

QString JabrefRule::exampleText(const QString& pattern) {
    // Half-typed patterns are normal here, as this runs after each edit. An exception from setting
    // the rule or from formatting becomes the invalid-rule text and does not escape into the event
    // handler.
    try {
        JabrefFomatter formatter;
        formatter.setRule(pattern);
        return formatter.format(sampleItem());
    } catch (const std::exception&) {
        return localizedString(QStringLiteral("pref.jabref.invalidRule"));
    }
}

JabrefRule::JabrefRule(Binding<QString> rule, std::function<QString()> suffix, QWidget* parent)
    : QWidget(parent), rule_(std::move(rule)), suffix_(std::move(suffix)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    auto* input = new JabrefRuleInputNS(rule_.get(), this);
    field_ = input;
    line->addWidget(field_, 1);
    help_ = new QPushButton(localizedString(QStringLiteral("pref.jabref.showHelp")), this);
    // Clicking the button must not take the focus from the field, or the field would stop being
    // the insertion target.
    help_->setFocusPolicy(Qt::NoFocus);
    line->addWidget(help_);
    column->addLayout(line);
    example_ = new JabrefExampleLine(this);
    column->addWidget(example_);

    // textEdited is not emitted by setText(), so the setText() in update() does not come back
    // here.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        rule_.set(text);
        update();
    });
    // Emptying the field is allowed while typing and undone once editing ends. The edit that
    // emptied it ran update(), which put defaultPattern into original_, so that default comes back
    // and not the pattern from before.
    connect(field_, &QLineEdit::editingFinished, this, [this] {
        if (rule_.get().isEmpty()) {
            rule_.set(original_);
            update();
        }
    });
    connect(help_, &QPushButton::clicked, this, &JabrefRule::showHelp);
    update();
}

// This hides QWidget::update(): called on a JabrefRule it reads the binding again rather than
// scheduling a repaint.
void JabrefRule::update() {
    const QString value = rule_.get();
    original_ = value.isEmpty() ? defaultPattern : value;
    // setText moves the caret and forgets the undo steps: only when it differs.
    if (field_->text() != value)
        field_->setText(value);
    showExample();
}

QString JabrefRule::exampleLine() const {
    return localizedString(QStringLiteral("pref.jabref.example")) + exampleText(rule_.get()) +
           (suffix_ ? suffix_() : QString());
}

void JabrefRule::showExample() {
    const QString example = localizedString(QStringLiteral("pref.jabref.example")) + exampleText(rule_.get());
    const QString suffix = suffix_ ? suffix_() : QString();
    // The suffix begins where the example ends. Without a suffix, -1 has the whole line drawn in
    // the main colour.
    example_->setText(example + suffix, suffix.isEmpty() ? -1 : int(example.size()));
}

void JabrefRule::showHelp() {
    // Shown without taking the focus; then this row's field becomes its target.
    auto* help = singleton<JabrefHelpWindowController>(false);
    help->show();
    help->raise();
    // The row may be deleted before the queued block runs, so the block holds a guarded pointer
    // and tests it first.
    QPointer<JabrefRule> self(this);
    dispatch::DispatchQueue::main().async([self] {
        if (self && self->window() && self->window()->isVisible())
            self->refocus();
    });
}

void JabrefRule::refocus() {
    // Read before the window is activated and the field focused, so that neither step can affect
    // what is restored. Without a selection, start is -1 and the caret is put back instead.
    const int start = field_->selectionStart();
    const int length = field_->selectionLength();
    const int caret = field_->cursorPosition();
    if (window())
        window()->activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
    if (start >= 0 && length > 0)
        field_->setSelection(start, length);
    else
        field_->setCursorPosition(caret);
}

void JabrefRule::insert(const QString& insertion) {
    // Without a selection selectionStart() is -1, which insertJabrefEntry() would treat as the
    // front of the text, so the caret's position is passed with length 0.
    const int start = field_->hasSelectedText() ? field_->selectionStart() : field_->cursorPosition();
    const int length = field_->hasSelectedText() ? field_->selectionLength() : 0;
    const JabrefInsertion done = insertJabrefEntry(field_->text(), start, length, insertion);
    // One undo step, as typing would make.
    field_->setSelection(0, int(field_->text().size()));
    field_->insert(done.text);
    field_->setCursorPosition(done.caret);
    rule_.set(done.text);
    update();
}

} // namespace lv
