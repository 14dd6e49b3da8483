#pragma once

#include "app/component/cocoa/LvScrollView.h"
#include "app/window/library/itemview/table/queryeditor/RuleEditor.h"

#include <QHash>
#include <QPointer>

class QVBoxLayout;

namespace lv {

// The rows of a rule editor, one line each, indented by depth: a pop-up for a
// criterion with siblings, a label for an only child, the value controls as
// they are, and + and − at the end. Grows with its rows up to 150 points,
// then scrolls.
class RuleEditorView : public LvScrollView {
    Q_OBJECT
public:
    RuleEditorView(RuleEditor& editor, RuleEditor::Delegate& delegate, QWidget* parent = nullptr);
    ~RuleEditorView() override;

    static constexpr int maximumHeight = 150;
    static constexpr int rowHeight = 28;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    // The line of a row, for tests and drivers.
    QWidget* lineOfRow(int index) const;

private:
    struct Line {
        QPointer<QWidget> widget;
        std::vector<CriterionPtr> criteria;
        int depth = 0;
        std::vector<QPointer<QWidget>> controls;
    };
    void rowsChanged();
    void buildLine(RuleEditor::Row& row, Line& line, int depth);
    void detachControls(Line& line);

    RuleEditor& editor_;
    RuleEditor::Delegate& delegate_;
    QWidget* content_;
    QVBoxLayout* column_;
    QHash<const RuleEditor::Row*, Line> lines_;
};

} // namespace lv
