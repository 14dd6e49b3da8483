// The type change of the detail toolbar: the chosen type for the items selected
// at the click, asking first when the store would drop values.
#include "app/component/cocoa/AlertOnFailure.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "app/window/library/itemview/panel/DocTypesSortedByCount.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace lv {

namespace {

// The most frequent of the types; none for none.
std::optional<DbItemDocType> mostFrequentType(const QList<DbItemDocType>& types) {
    // Ties go to the type that comes first. When the list names each type once, all counts are 1
    // and the first entry wins: [A, B] gives A.
    const auto sorted = docTypesSortedByCount(std::vector<DbItemDocType>(types.begin(), types.end()));
    if (sorted.empty())
        return std::nullopt;
    return sorted.front();
}

} // namespace

QStringList affectedAttributeNames(const QSet<DbDocKeyConst>& keys,
                                   const std::optional<DbItemDocType>& docType) {
    QStringList names;
    for (const DbDocKeyConst& key : keys)
        names << DbItemAttributes::attrName(key, docType);
    return names;
}

QString DetailToolbar::joinedAttributeNames(QStringList names) {
    // The names come in the iteration order of a QSet, which is unspecified; sorting gives the
    // question a steady order. Names shared by two keys stay in twice.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    return names.join(QStringLiteral(", "));
}

std::pair<QString, QString> DetailToolbar::changeTypeQuestion(const QSet<DbDocKeyConst>& affected,
                                                              const QList<DbItemDocType>& oldTypes,
                                                              const DbItemDocType& newType) {
    // The values to be dropped were entered under the old types, so the keys are named as the most
    // frequent old type names them, even for a mixed selection. Without an old type the lookup
    // gets nullopt.
    const QStringList names = affectedAttributeNames(affected, mostFrequentType(oldTypes));
    const QString message = localizedFormat(localizedString(QStringLiteral("Change item type to \"%@\"")),
                                            {newType.localizedName()});
    const QString info = localizedFormat(
        localizedString(QStringLiteral("Following non-empty attributes will be removed: \n%@")),
        {joinedAttributeNames(names)});
    return {message, info};
}

void DetailToolbar::typeMenuItemClicked(const std::shared_ptr<LvDbStore>& store, const CustomMenuItem& item,
                                        std::function<QWidget*()> window) {
    // The mixed-types entry has no type.
    if (!store || !item.value.isValid() || item.value.typeId() != QMetaType::QString)
        return;
    const DbItemDocType newType = DbItemDocType::fromRawValue(item.value.toString());
    // The selection as it is at the click; the confirmation uses these ids.
    const auto state = store->transientUIState().snapshot();
    const QStringList selected = state->selectedItems;
    QList<DbItemDocType> oldTypes; // most frequent first
    for (const auto& counted : state->selectedDocTypes)
        oldTypes << counted.type;
    std::weak_ptr<LvDbStore> weak = store;
    // First attempt, with the last argument false: an update that would drop values comes back as
    // confirmDocTypeUpdate, which typeChangeFinished() turns into a question.
    ops::frame::onOutcome(
        ops::updateItems(store, QSet<QString>(selected.begin(), selected.end()), newType, false),
        [=](const Result<Void, AnyError>& outcome) {
            std::optional<AnyError> error;
            if (!outcome.isSuccess())
                error = outcome.error();
            // Alerts are widgets and belong to the main thread, so the rest is queued there
            // whichever thread reports the outcome. The captures are copies because the locals of
            // the click are gone by then.
            dispatch::DispatchQueue::main().async(
                [=] { typeChangeFinished(error, oldTypes, newType, weak, window, selected); });
        });
}

void DetailToolbar::typeChangeFinished(const std::optional<AnyError>& error,
                                       const QList<DbItemDocType>& oldTypes, const DbItemDocType& newType,
                                       const std::weak_ptr<LvDbStore>& store,
                                       std::function<QWidget*()> window, const QStringList& selectedIDs) {
    // Success needs no work here: the toolbar's Storage follows the selected types in the store.
    if (!error)
        return;
    const auto* dbError = error->as<LvDbError>();
    // Asked for only now, because the toolbar may have gone while the update ran; its callback
    // then returns null.
    QWidget* host = window ? window() : nullptr;
    // Only confirmDocTypeUpdate leads to the question. Any other error ends the change, with an
    // alert if there is still a visible window to carry it.
    if (!dbError || dbError->code() != LvDbError::Code::confirmDocTypeUpdate) {
        // Shown as the forced call shows its failures.
        if (host && host->isVisible())
            showFailureAlert(host, Error(*error).localizedDescription());
        return;
    }
    const auto [message, info] = changeTypeQuestion(dbError->affectedAttributes(), oldTypes, newType);
    // The ids and the type travel with the question, so selecting other items while it is open
    // does not redirect the change. The store is held weakly, so a question left open does not
    // keep it alive.
    showConfirmAlert(message, info, host, [store, selectedIDs, newType, window](bool ok) {
        changeItemTypeConfirmed(ok, store, selectedIDs, newType, window);
    });
}

void DetailToolbar::changeItemTypeConfirmed(bool ok, const std::weak_ptr<LvDbStore>& weak,
                                            const QStringList& selectedIDs, const DbItemDocType& newType,
                                            std::function<QWidget*()> window) {
    const auto store = weak.lock();
    // Declining, or a store that has gone in the meantime, leaves the items as they are.
    if (!ok || !store)
        return;
    // Second attempt, with true as the user's consent to the loss. Its failures go to
    // alertOnFailure() and not back to typeChangeFinished(), so the question cannot come up again.
    alertOnFailure(
        ops::updateItems(store, QSet<QString>(selectedIDs.begin(), selectedIDs.end()), newType, true),
        window ? window() : nullptr);
}

} // namespace lv
