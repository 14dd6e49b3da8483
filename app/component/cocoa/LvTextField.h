#pragma once

#include "lib/util/Result.h"
#include "platform/reactive/Subjects.h"

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QMarginsF>

#include <optional>

namespace lv {

class LvTextField;

// A text with its own font and colour, drawn as given (the field adds nothing).
struct AttributedText {
    QString text;
    QFont font;
    QColor color;
};

// Told when an editing turn of a field begins, at each change the user makes, and
// when the turn ends. The owner keeps the delegate alive while it is set.
class LvTextFieldDelegate {
public:
    virtual ~LvTextFieldDelegate() = default;
    virtual void controlTextDidBeginEditing(LvTextField* field) = 0;
    virtual void controlTextDidChange(LvTextField* field) = 0;
    virtual void controlTextDidEndEditing(LvTextField* field) = 0;
};

// A single-line text field that paints its rounded background and, while idle and
// empty, its attributed placeholder; `padding` keeps the text off its edges. Its
// height follows the line metrics of its font and line height multiple. The value
// lives in `stringSubject`; `stringPublisher` carries what the user typed and what
// editing stored, never what the owner assigned. An editing turn runs from focus-in
// to focus-out: Return stores the text, sends `commitPublisher`, then ends the turn;
// Escape empties the field and keeps editing.
class LvTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit LvTextField(QWidget* parent = nullptr);
    ~LvTextField() override;

    std::optional<AttributedText> placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<AttributedText> placeholder);
    std::optional<QColor> insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(std::optional<QColor> color);
    bool isEditable() const { return !isReadOnly(); }
    void setEditable(bool editable) { setReadOnly(!editable); }
    QFont textFont() const { return font(); }
    void setTextFont(const QFont& font);
    QColor foregroundColor() const { return foregroundColor_; }
    void setForegroundColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    double borderRadius() const { return borderRadius_; }
    void setBorderRadius(double radius);
    double lineHeightMultiple() const { return lineHeightMultiple_; }
    void setLineHeightMultiple(double multiple);
    // top, leading (left), bottom, trailing (right).
    QMarginsF padding() const { return padding_; }
    void setPadding(const QMarginsF& padding);
    // A ring in the palette's highlight colour around the field while it has focus.
    bool showsFocusRing() const { return focusRing_; }
    void setShowsFocusRing(bool show);
    bool autofocus() const { return autofocus_; }
    void setAutofocus(bool autofocus) { autofocus_ = autofocus; }
    LvTextFieldDelegate* delegate() const { return delegate_; }
    void setDelegate(LvTextFieldDelegate* delegate) { delegate_ = delegate; }

    // The stored value. Assigning stores it without reaching stringPublisher and,
    // during an editing turn, leaves the text being edited alone: when the turn
    // ends, the edited text wins.
    QString string() const { return stringSubject_.value(); }
    void setString(const QString& value);

    reactive::AnyPublisher<QString, reactive::Never> stringPublisher() const;
    const reactive::PassthroughSubject<Void>& commitPublisher() const { return commitPublisher_; }
    const reactive::CurrentValueSubject<QString>& stringSubject() const { return stringSubject_; }

    bool isEditing() const { return editing_; }
    // Height of the field: the line height plus the top and bottom padding.
    int intrinsicHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void beginFieldEditing();
    void endFieldEditing();
    void storeEditedText();
    void updateMetrics();
    void applyPalette();

    std::optional<AttributedText> placeholder_;
    std::optional<QColor> insertionPointColor_;
    QColor foregroundColor_;
    QColor backgroundColor_ = Qt::transparent;
    double borderRadius_ = 0;
    double lineHeightMultiple_ = 1.3;
    QMarginsF padding_;
    bool focusRing_ = false;
    bool autofocus_ = false;
    bool autofocused_ = false;
    LvTextFieldDelegate* delegate_ = nullptr;
    reactive::PassthroughSubject<Void> commitPublisher_;
    reactive::CurrentValueSubject<QString> stringSubject_{QString()};
    std::shared_ptr<bool> originateFromUser_ = std::make_shared<bool>(false);
    bool editing_ = false;
};

} // namespace lv
