/*
 * Turns the current rows into rule text and hands it to the store as a search selection, a smart
 * group or the last query. The store is held weakly, so these operations do nothing once the
 * library is gone. Saving finishes asynchronously: its result returns to the main queue, selects
 * the group and records the saved text. storeLastQuery compares against that record, so rows that
 * were just saved aren't kept as an unsaved query too.
 */
#include "app/window/library/itemview/table/queryeditor/QueryEditorModel.h"

#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

namespace {

const QString saveFailed = QStringLiteral("[QueryEditor] Failed to add smart group: ");

// Compares decoded rules, since ids make the texts of equal rules differ. If either text can't be
// decoded, only identical texts count as the same.
bool sameRule(const QString& a, const QString& b) {
    try {
        return *QueryRule::decode(a) == *QueryRule::decode(b);
    } catch (const QueryRuleDecodingError&) {
        return a == b;
    }
}

std::optional<QString> editedGroup(const LvDbStore& store) {
    const auto& select = store.documentView().snapshot()->select;
    return select.kind == DocumentView::Select::Kind::advanceSearch ? select.groupID : std::nullopt;
}

} // namespace

QueryEditorModel::QueryEditorModel(const std::shared_ptr<LvDbStore>& store)
    : store_(store), ruleEditor_(std::make_unique<QueryRuleEditorNS>(store)) {}

QueryEditorModel::~QueryEditorModel() = default;

void QueryEditorModel::search() {
    AppLog::info(QStringLiteral("[AdvSearch] performSearch"));
    const auto store = store_.lock();
    if (!store)
        return;
    const QString text = ruleEditor_->currentRuleText();
    // Must come before the selection is set: the change comes back to the rule editor, which would
    // otherwise take it for a foreign rule and load it.
    ruleEditor_->noteSearch(text);
    // Passing the edited group on keeps it in the new selection, so a later save still updates
    // that group instead of adding one.
    store->setDocumentViewSelect(DocumentView::Select::advanceSearch(text, editedGroup(*store)));
}

void QueryEditorModel::save() {
    const auto store = store_.lock();
    if (!store)
        return;
    const QString text = ruleEditor_->currentRuleText();
    // The model may be gone when the store completes, so the closure holds weak pointers and a
    // copy of the text. The copy also means that edits made during the save don't count as saved.
    const std::weak_ptr<State> weakState = state_;
    const std::weak_ptr<LvDbStore> weakStore = store;
    // The store completes on its job queue; the selection and the panel's
    // state belong to the main thread.
    const auto finish = [weakState, weakStore, text](const QString& id) {
        if (auto s = weakStore.lock())
            s->setDocumentViewSelect(DocumentView::Select::group(id));
        if (auto state = weakState.lock())
            state->savedRule = text;
    };
    if (const auto group = editedGroup(*store)) {
        if (ruleEditor_->unrepresentedGroup() == group && !(confirmReplace && confirmReplace(*group)))
            return;
        ops::frame::onOutcome(store->updateGroup(*group, std::nullopt, text),
                              [finish, id = *group](const Result<Void, AnyError>& outcome) {
                                  // A failure is only logged; the selection and savedRule stay as
                                  // they were.
                                  if (!outcome.isSuccess()) {
                                      AppLog::error(saveFailed + outcome.error().description());
                                      return;
                                  }
                                  dispatch::DispatchQueue::main().async([finish, id] { finish(id); });
                              });
        return;
    }
    // With no group being edited a new one is added under a default title, and the id it returns
    // is the one selected.
    ops::frame::onOutcome(
        store->addGroup(localizedString(QStringLiteral("sidebar.smartgroup.newtitle")), text, std::nullopt),
        [finish](const Result<QString, AnyError>& outcome) {
            if (!outcome.isSuccess()) {
                AppLog::error(saveFailed + outcome.error().description());
                return;
            }
            dispatch::DispatchQueue::main().async([finish, id = outcome.value()] { finish(id); });
        });
}

// Counts condition rows only. A group holding two conditions has three rows but gives "Find items
// matching 2 rules."
QString QueryEditorModel::title() const {
    const int count = ruleEditor_->simpleRowCount();
    if (count == 0)
        return QString();
    if (count == 1)
        return localizedString(QStringLiteral("Find items matching 1 rule."));
    return localizedFormat(localizedString(QStringLiteral("Find items matching %d rules.")), {count});
}

void QueryEditorModel::storeLastQuery() {
    const auto store = store_.lock();
    if (!store)
        return;
    const QString text = ruleEditor_->currentRuleText();
    // Each reading gives new ids: the rule just saved is told by its content.
    if (state_->savedRule && sameRule(*state_->savedRule, text))
        return;
    // The preference can be null, in which case the query isn't kept.
    store->userPreference().update([&](std::shared_ptr<UserPreference>& preference) {
        if (preference)
            preference->setLastQuery(text);
    });
}

} // namespace lv
