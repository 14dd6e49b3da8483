#pragma once

#include "app/window/library/ActionRegistry.h"

#include <QString>

#include <optional>

namespace lv {

// The action registry of one library window: its sticky selectors (kept until
// a component registers for them) and the requests components send one
// another to show an item, a note or an annotation.
class LibraryActions : public ActionRegistry {
    Q_OBJECT
public:
    struct LocateItemRequest : ActionRequest {
        QString itemID;
        std::optional<QString> showAssetByID;
        bool forceShowAsset = false;
        std::optional<int> annotationIndex;
    };
    struct NoteActionRequest : ActionRequest {
        QString itemID; // empty for a note without an item
        QString noteID;
    };
    struct LocateAnnotationRequest : ActionRequest {
        QString assetID;
        int annotationIndex = 0;
    };

    // The remembered-until-delivered selectors, in the order they are declared.
    static const QList<Selector>& stickySelectors();

    explicit LibraryActions(QObject* parent = nullptr);
};

} // namespace lv
