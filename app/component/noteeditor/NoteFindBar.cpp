/*
 * A search row for the note editor, with the search function kept apart from it. The bar never
 * touches the note: it reports typing, steps and closing as signals, and whoever listens searches
 * and hands the result back through setMatchCount().
 */
#include "app/component/noteeditor/NoteFindBar.h"

#include "app/util/LocalizedString.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace lv {

// Matches do not overlap, since each search resumes after the last hit: "aa" in "aaaa" is found at
// 0 and 2, not at 1. The empty query is turned away first; it would match everywhere with length 0
// and the loop would not advance.
std::vector<CMRange> findMatches(const QString& text, const QString& query) {
    std::vector<CMRange> found;
    if (query.isEmpty())
        return found;
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
        found.push_back({at, query.size()});
    return found;
}

NoteFindBar::NoteFindBar(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), count_(new QLabel(this)) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    field_->setPlaceholderText(localizedString(QStringLiteral("noteFind.placeholder")));
    field_->setClearButtonEnabled(true);
    // The field has the keyboard focus while the user types, so its keys are caught here before it
    // handles them.
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    row->addWidget(count_);
    const auto button = [this, row](const QString& text, void (NoteFindBar::*signal)()) {
        auto* made = new QToolButton(this);
        made->setText(text);
        made->setAutoRaise(true);
        // The click is connected straight to the bar's signal, with no slot between.
        connect(made, &QToolButton::clicked, this, signal);
        row->addWidget(made);
        return made;
    };
    button(QStringLiteral("‹"), &NoteFindBar::findPrevious)
        ->setToolTip(localizedString(QStringLiteral("menu.findPrevious")));
    button(QStringLiteral("›"), &NoteFindBar::findNext)->setToolTip(localizedString(QStringLiteral("menu.findNext")));
    button(localizedString(QStringLiteral("Done")), &NoteFindBar::done);
    connect(field_, &QLineEdit::textChanged, this, &NoteFindBar::queryChanged);
}

QString NoteFindBar::query() const { return field_->text(); }

void NoteFindBar::setMatchCount(int current, int total) {
    // The query is tested before the total, so an emptied field shows no text instead of "not
    // found".
    if (query().isEmpty())
        count_->clear();
    else if (total == 0)
        count_->setText(localizedString(QStringLiteral("noteFind.notFound")));
    else
        count_->setText(localizedFormat(localizedString(QStringLiteral("noteFind.count")), {current, total}));
}

QString NoteFindBar::countText() const { return count_->text(); }

// Escape closes, Return or Enter steps forward, and with Shift back. Returning true keeps these
// keys from the field; the others go on to it as usual.
bool NoteFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            emit done();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                emit findPrevious();
            else
                emit findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace lv
