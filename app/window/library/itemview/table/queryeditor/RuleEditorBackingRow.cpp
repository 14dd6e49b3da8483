#include "app/window/library/itemview/table/queryeditor/RuleEditorBackingRow.h"

#include "app/component/cocoa/TrackingRatingView.h"
#include "lib/util/LvUtil.h"

#include <QClipboard>
#include <QDateEdit>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>

#include <cmath>

namespace lv {

namespace {

// Ctrl+Return runs the search from every control of the rows; the date edit
// would otherwise keep it for itself. Digits go into a section only when the
// section is selected (typed next to "2026" they make no date), so a click or
// Tab selects the section it lands in; a pasted date replaces the whole date.
class DatePicker : public QDateEdit {
public:
    DatePicker() { lineEdit()->installEventFilter(this); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers().testFlag(Qt::ControlModifier))
                return false;
        }
        return QDateEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste) && pasteDate()) {
            event->accept();
            return;
        }
        QDateEdit::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QDateEdit::focusInEvent(event);
        if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason)
            selectSectionAtCursor();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool handled = QDateEdit::eventFilter(watched, event);
        if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease)
            selectSectionAtCursor();
        return handled;
    }

private:
    void selectSectionAtCursor() {
        if (!lineEdit()->hasSelectedText())
            setSelectedSection(currentSection());
    }
    bool pasteDate() {
        const QString text = QGuiApplication::clipboard()->text().trimmed();
        const auto seconds = LvUtil::parseDateStringChecked(text);
        if (!seconds)
            return false;
        setDate(QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).date());
        setSelectedSection(currentSection());
        return true;
    }
};

int nextRowID() {
    static int counter = 0;
    return ++counter;
}

} // namespace

RuleEditorBackingRow::ControlWrapper::ControlWrapper(int tag, QWidget* control) : tag_(tag) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(control);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* RuleEditorBackingRow::ControlWrapper::control() const {
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.first();
}

RuleEditorBackingRow::RuleEditorBackingRow() : id(nextRowID()) {}

RuleEditorBackingRow::~RuleEditorBackingRow() {
    // The rows may still hold the wrappers; they go with the row.
    delete textField_.data();
    delete datePicker_.data();
    delete ratingIndicator_.data();
}

RuleEditorBackingRow::ControlWrapper* RuleEditorBackingRow::textField() {
    if (!textField_) {
        auto* field = new TextField;
        field->setObjectName(QStringLiteral("RuleTextField"));
        field->setMinimumWidth(150);
        // Edits always go to stringValue, also while the row shows a duration.
        QObject::connect(field, &QLineEdit::textEdited, field,
                         [this](const QString& text) { stringValue = text; });
        textField_ = new ControlWrapper(id, field);
    }
    return textField_;
}

RuleEditorBackingRow::ControlWrapper* RuleEditorBackingRow::datePicker() {
    if (!datePicker_) {
        auto* picker = new DatePicker;
        picker->setObjectName(QStringLiteral("RuleDatePicker"));
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        picker->setCalendarPopup(true);
        picker->setMinimumWidth(150);
        QObject::connect(picker, &QDateEdit::dateChanged, picker, [this](QDate date) { dateValue = date; });
        datePicker_ = new ControlWrapper(id, picker);
    }
    return datePicker_;
}

RuleEditorBackingRow::ControlWrapper* RuleEditorBackingRow::ratingIndicator() {
    if (!ratingIndicator_) {
        auto* rating = new TrackingRatingView(16);
        rating->setObjectName(QStringLiteral("RuleRating"));
        // Only a click changes the value; making the control does not.
        rating->setAction(
            [this](TrackingRatingView* view) { rateValue = qint32(std::lround(view->realValue())); });
        ratingIndicator_ = new ControlWrapper(id, rating);
    }
    return ratingIndicator_;
}

} // namespace lv
