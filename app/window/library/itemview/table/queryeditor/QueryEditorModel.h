#pragma once

#include "app/window/library/itemview/table/queryeditor/QueryRuleEditorNS.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

class LvDbStore;

// What the query editor panel does, without its widgets: runs the rows as an
// advanced search, saves them as a smart group, titles the collapsed panel
// and keeps the library's last unsaved query. Main thread only.
class QueryEditorModel {
public:
    explicit QueryEditorModel(const std::shared_ptr<LvDbStore>& store);
    ~QueryEditorModel();

    QueryRuleEditorNS& ruleEditor() { return *ruleEditor_; }

    void search();
    // Asks confirmReplace first when the group's stored rule differs from
    // the rows; completes on the main queue.
    void save();
    // "Find items matching …" for the condition rows; empty with none.
    QString title() const;
    // Stores the rows as the library's last query unless they were just saved.
    void storeLastQuery();

    const std::optional<QString>& savedRule() const { return state_->savedRule; }
    // Whether to replace a group's rule the rows could not show; declines
    // while unset.
    std::function<bool(const QString& groupID)> confirmReplace;

private:
    struct State {
        std::optional<QString> savedRule;
    };
    std::weak_ptr<LvDbStore> store_;
    std::unique_ptr<QueryRuleEditorNS> ruleEditor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace lv
