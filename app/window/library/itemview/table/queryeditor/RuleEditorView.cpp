/*
 * Draws the editor's rows as line widgets and turns clicks on them back into editor calls. Each
 * change notification leads to one pass that drops the lines of vanished rows, rebuilds those
 * whose criteria or depth differ, and lays all of them out again in row order. Lines are keyed by
 * row address, so a line follows its row when indexes shift. The value controls are only borrowed
 * from the rows: they have to be taken out of a line before it is deleted. Clicks are handled one
 * event loop turn later, since the resulting change may delete the very widget that sent them.
 */
#include "app/window/library/itemview/table/queryeditor/RuleEditorView.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

// The trailing stretch keeps the lines at the top when the viewport is taller than they are. The
// closing call draws rows the editor already holds, for which no notification will come.
RuleEditorView::RuleEditorView(RuleEditor& editor, RuleEditor::Delegate& delegate, QWidget* parent)
    : LvScrollView(parent), editor_(editor), delegate_(delegate) {
    setObjectName(QStringLiteral("RuleEditorView"));
    setScrollMode(ScrollMode::automatic);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(6, 4, 6, 4);
    column_->setSpacing(0);
    column_->addStretch(1);
    setWidget(content_);
    editor_.addChangeListener([this] { rowsChanged(); });
    rowsChanged();
}

RuleEditorView::~RuleEditorView() {
    // The controls belong to their rows, which may outlive this view.
    for (auto& line : lines_)
        detachControls(line);
}

QSize RuleEditorView::sizeHint() const {
    // The 8 is the column's top and bottom margin of 4 each. Three rows give 3 * 28 + 8 = 92; six
    // would give 176 and are capped at 150, from where the view scrolls.
    const int content = editor_.numberOfRows() * rowHeight + 8;
    return {400, std::min(content, maximumHeight)};
}

// Gives null when the row has no line; an index outside the rows throws.
QWidget* RuleEditorView::lineOfRow(int index) const {
    const auto it = lines_.constFind(&editor_.row(index));
    return it == lines_.constEnd() ? nullptr : it->widget.data();
}

void RuleEditorView::detachControls(Line& line) {
    // A control is released only while it still sits inside this line. It may have been destroyed,
    // which clears its pointer, or placed under another parent since, and then it is left alone.
    for (const auto& control : line.controls)
        if (control && line.widget && control->parentWidget() && line.widget->isAncestorOf(control)) {
            control->hide();
            control->setParent(nullptr);
        }
    line.controls.clear();
}

void RuleEditorView::rowsChanged() {
    QSet<const RuleEditor::Row*> present;
    for (int i = 0; i < editor_.numberOfRows(); ++i)
        present.insert(&editor_.row(i));
    // Lines of vanished rows go first; the key is only compared here, since the row behind it may
    // no longer exist.
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (!present.contains(it.key())) {
            detachControls(it.value());
            if (it->widget)
                it->widget->deleteLater();
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    // This deletes the layout items and the old stretch, not the line widgets, which remain
    // children of the content widget and are added again below.
    while (column_->count() > 0)
        delete column_->takeAt(0);
    for (int i = 0; i < editor_.numberOfRows(); ++i) {
        RuleEditor::Row& row = editor_.row(i);
        // A new row gets an empty entry here, whose missing widget makes the test below build the
        // line.
        Line& line = lines_[&row];
        const int depth = editor_.depth(i);
        if (!line.widget || line.criteria != row.criteria || line.depth != depth)
            buildLine(row, line, depth);
        // Set on every line, including those not rebuilt, because it depends on the total: a lone
        // root condition becomes removable once a second one is added.
        if (auto* remove = line.widget->findChild<QToolButton*>(QStringLiteral("RuleRemove")))
            remove->setEnabled(editor_.canRemoveRow(i));
        column_->addWidget(line.widget);
        line.widget->show();
    }
    column_->addStretch(1);
    // The vertical size policy is fixed, so the height follows the size hint; the surrounding
    // layout has to be told to read it again.
    updateGeometry();
}

void RuleEditorView::buildLine(RuleEditor::Row& row, Line& line, int depth) {
    // Copied before the detaching clears the list, to tell further down which controls the line
    // already had.
    std::vector<QPointer<QWidget>> previous = line.controls;
    detachControls(line);
    if (line.widget)
        line.widget->deleteLater();
    auto* widget = new QWidget(content_);
    widget->setObjectName(QStringLiteral("RuleRow"));
    widget->setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(widget);
    // Each level indents by 20, so a row at depth 2 starts at 40.
    layout->setContentsMargins(depth * 20, 2, 0, 2);
    layout->setSpacing(6);
    line.widget = widget;
    line.criteria = row.criteria;
    line.depth = depth;

    const RuleEditor::Row* key = &row;
    for (size_t level = 0; level < row.criteria.size(); ++level) {
        const CriterionPtr& criterion = row.criteria[level];
        const Criterion* parent = level == 0 ? nullptr : row.criteria[level - 1].get();
        const RuleDisplayValue shown =
            level < row.displayValues.size() ? row.displayValues[level] : RuleDisplayValue::ofText(QString());
        if (shown.isView()) {
            QWidget* control = shown.view;
            // Adding the control to the layout also makes it a child of the new line. It has to be
            // shown explicitly, as detaching hid it.
            layout->addWidget(control);
            control->show();
            line.controls.emplace_back(control);
            // A text field placed anew takes the keyboard focus once shown.
            const bool wasThere =
                std::find(previous.begin(), previous.end(), QPointer<QWidget>(control)) != previous.end();
            const auto* wrapper = dynamic_cast<RuleEditorBackingRow::ControlWrapper*>(control);
            if (auto* field = wrapper ? qobject_cast<QLineEdit*>(wrapper->control()) : nullptr;
                field && !wasThere) {
                QPointer<QLineEdit> weak(field);
                // The line is not shown until this method has returned, so the focus request waits
                // for the next turn. It is dropped if the field is gone or hidden by then.
                QTimer::singleShot(0, field, [weak] {
                    if (weak && weak->isVisible())
                        weak->setFocus(Qt::OtherFocusReason);
                });
            }
            continue;
        }
        const int siblings = delegate_.numberOfChildren(parent, row.type);
        if (siblings <= 1) {
            auto* label = new QLabel(shown.text, widget);
            label->setObjectName(QStringLiteral("RuleLabel"));
            layout->addWidget(label);
            continue;
        }
        auto* popup = new QComboBox(widget);
        popup->setObjectName(QStringLiteral("RulePopup"));
        int current = 0;
        for (int i = 0; i < siblings; ++i) {
            // The current entry is found by comparing with the row's own criterion, so this relies
            // on the delegate giving an equal pointer for the same child each time. Without a
            // match the first entry is selected.
            const CriterionPtr choice = delegate_.child(i, parent, row.type);
            popup->addItem(delegate_.displayValue(*choice, row).text);
            if (choice == criterion)
                current = i;
        }
        popup->setCurrentIndex(current);
        // This signal comes only from the user's choice, so setting the index above does not
        // trigger an edit.
        connect(popup, &QComboBox::activated, this, [this, key, level](int choice) {
            // The line is rebuilt by the change: leave its pop-up first.
            QTimer::singleShot(0, this, [this, key, level, choice] {
                // The row may have moved or gone since the click, so its index is looked up now,
                // by address alone.
                const int index = editor_.indexOf(key);
                if (index >= 0)
                    editor_.selectCriterion(index, int(level), choice);
            });
        });
        layout->addWidget(popup);
    }
    layout->addStretch(1);
    auto* add = new QToolButton(widget);
    add->setObjectName(QStringLiteral("RuleAdd"));
    add->setText(QStringLiteral("+"));
    auto* remove = new QToolButton(widget);
    remove->setObjectName(QStringLiteral("RuleRemove"));
    remove->setText(QStringLiteral("−"));
    connect(add, &QToolButton::clicked, this, [this, key] {
        // The modifier is read during the click, as Ctrl may be released before the timer runs.
        // With it held, a group holding one condition is added instead of a plain condition.
        const bool group = QApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
        QTimer::singleShot(0, this, [this, key, group] {
            const int index = editor_.indexOf(key);
            if (index >= 0)
                editor_.addRow(index, group);
        });
    });
    connect(remove, &QToolButton::clicked, this, [this, key] {
        QTimer::singleShot(0, this, [this, key] {
            const int index = editor_.indexOf(key);
            if (index >= 0)
                editor_.removeRowWithSubrows(index);
        });
    });
    layout->addWidget(add);
    layout->addWidget(remove);
}

} // namespace lv
