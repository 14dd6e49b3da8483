#pragma once

#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/window/library/itemview/panel/AttributeEditorModel.h"
#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"
#include "lib/util/Debouncer.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace lv {

// The bordered background behind a row's text; it takes no clicks.
class TextViewBorder : public QWidget {
    Q_OBJECT
public:
    explicit TextViewBorder(QWidget* parent = nullptr);
    bool shouldHighlight = false;
    QColor borderColor() const { return borderColor_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor borderColor_;
    QColor backgroundColor_;
};

// One row of the detail editor: the attribute's name above its text, which the
// row writes into the selected items 2 s after the last change and at once when
// editing ends.
class AttributeEditorView : public QWidget {
    Q_OBJECT
public:
    class TextView;
    class Resizer;

    AttributeEditorView(bool arrayTyped, bool singleLine, QWidget* parent = nullptr);
    ~AttributeEditorView() override;

    QPointer<DetailEditorCoordinator> coordinator;
    DetailEditorCoordinator::IndexPath indexPath;

    const DbDocKeyConst& attribute() const { return attribute_; }
    void setAttribute(const DbDocKeyConst& attribute);
    void setTitle(const QString& title);
    QString title() const;
    bool isDirty() const { return model_ && model_->isDirty(); }
    bool isEditing() const { return isEditing_; }
    const QHash<QString, QString>& snapshotValues() const;

    // The row's text as shown.
    QString text() const;
    void setValueText(const QString& text);
    void beginEditing();
    void finishEditing();
    void saveChange();
    void applyEditingColors();
    // Tab, Shift-Tab and (single-line) Return move between rows.
    bool handleCommand(int key, Qt::KeyboardModifiers modifiers);

    // The completion values of the row's attribute.
    QStringList completions() const;

    TextView* multilineText() const { return singleLine_ ? nullptr : text_; }
    TextView* singlelineText() const { return singleLine_ ? text_ : nullptr; }
    Resizer* resizer() const { return resizer_; }
    TextViewBorder* editorBorder() const { return editorBorder_; }

    // The title's height + one text line + 10.
    static double intrinsicHeight();

    void setEditing(bool editing);
    // The user changed the text.
    void textDidChange();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();
    // Places the title, cut with "…" and whole in its tool tip when the row is
    // too narrow; gives its height.
    int layoutTitle();

    DbDocKeyConst attribute_ = DbDocKeyConst::itemTitle;
    std::unique_ptr<AttributeEditorModel> model_;
    Debouncer autoSaveDebouncer_;
    QLabel* titleField_ = nullptr;
    QString title_;
    QLabel* hintIcon_ = nullptr;
    TextViewBorder* editorBorder_ = nullptr;
    TextView* text_ = nullptr;
    bool singleLine_ = false;
    Resizer* resizer_ = nullptr;
    bool isEditing_ = false;
    bool settingValue_ = false;
    QColor inputFg_, inputFgFocus_, highlight_, resizerColor_;
};

// The row's text, plain, with completion; in one-line mode it neither wraps
// nor takes line breaks. Leaving it collapses the selection and forgets its
// undo steps.
class AttributeEditorView::TextView : public AutoSizingTextView {
    Q_OBJECT
public:
    TextView(AttributeEditorView* row, bool singleLine);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    AttributeEditorView* row_;
    bool singleLine_;
};

// The handle at a multi-line row's lower right: dragging it down makes the
// row taller.
class AttributeEditorView::Resizer : public QWidget {
    Q_OBJECT
public:
    explicit Resizer(AttributeEditorView* row);
    QPointer<AttributeEditorView> editorView;
    QColor tint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> panLocation_;
    double currentHeight_ = 0;
};

} // namespace lv
