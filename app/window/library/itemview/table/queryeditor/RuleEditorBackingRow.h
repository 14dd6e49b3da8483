#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace lv {

// The value holder of one rule row and the controls that edit its value. The
// controls are made when a criterion first shows them and live as long as the
// row; a row that switches attributes can hold all three. Main thread only.
class RuleEditorBackingRow {
public:
    // What the rows show in place of a control: the control is its only child.
    class ControlWrapper : public QWidget {
    public:
        ControlWrapper(int tag, QWidget* control);
        int tag() const { return tag_; }
        QWidget* control() const;

    private:
        int tag_;
    };

    // A text field that takes the keyboard focus each time it is placed in a row.
    class TextField : public QLineEdit {
    public:
        using QLineEdit::QLineEdit;
    };

    RuleEditorBackingRow();
    ~RuleEditorBackingRow();
    RuleEditorBackingRow(const RuleEditorBackingRow&) = delete;
    RuleEditorBackingRow& operator=(const RuleEditorBackingRow&) = delete;

    // Process-wide and never reused; the first row of a run is 1.
    const int id;
    QString stringValue;
    QString durationValue = QStringLiteral("00:00:00");
    // A calendar date, never a moment: it reads and writes the same day in
    // every time zone.
    QDate dateValue = QDate::currentDate();
    qint32 rateValue = 3;

    ControlWrapper* textField();
    ControlWrapper* datePicker();
    ControlWrapper* ratingIndicator();
    bool hasTextField() const { return bool(textField_); }

private:
    QPointer<ControlWrapper> textField_;
    QPointer<ControlWrapper> datePicker_;
    QPointer<ControlWrapper> ratingIndicator_;
};

} // namespace lv
