#pragma once

#include "app/window/library/ActionRegistry.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditorModel.h"
#include "platform/reactive/Cancellable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace lv {

class LvDbStore;
class RuleEditorView;

// The panel above the item table while the selection is an advanced search:
// the rule rows, a bar with the collapse header, Save and Search, and a
// line. It answers saveAdvSearch: and performAdvSearch: while it lives and
// keeps the rows as the library's last query when it goes.
class QueryEditor : public QWidget {
    Q_OBJECT
public:
    QueryEditor(const std::shared_ptr<LvDbStore>& store, ActionRegistry* actions, QWidget* parent = nullptr);
    ~QueryEditor() override;

    // Installs the panel into the item table and the sidebar's entries to it.
    static void install();

    QueryEditorModel& model() { return *model_; }
    RuleEditorView* rulesView() const { return rulesView_; }
    bool isShrunk() const { return shrink_; }
    void setShrunk(bool shrink);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshHeader();
    void applyTheme();

    std::weak_ptr<LvDbStore> store_;
    std::unique_ptr<QueryEditorModel> model_;
    RuleEditorView* rulesView_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* arrow_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* line_ = nullptr;
    bool shrink_ = false;
    std::vector<std::shared_ptr<ActionRegistry::Publisher>> publishers_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
