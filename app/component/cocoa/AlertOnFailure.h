#pragma once

#include "lib/util/EnhancedFuture.h"
#include "lib/util/Error.h"
#include "lib/util/Result.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace lv {

// Shows `text` as a window-modal alert on `window`; nothing when it is gone.
void showFailureAlert(QWidget* window, const QString& text);

// Watches a store operation and shows its failure on `window`, later, on the main
// thread. Success shows nothing; a failure arriving after the window closed (or
// without a window) is dropped. The subscription lives until the future completes.
template <class Failure> void alertOnFailure(const EnhancedFuture<Void, Failure>& future, QWidget* window) {
    struct Box {
        std::optional<reactive::AnyCancellable> subscription;
    };
    auto box = std::make_shared<Box>();
    QPointer<QWidget> weakWindow(window);
    auto sub = future.receiveOn(dispatch::DispatchQueue::main())
                   .sink(
                       [box, weakWindow](const reactive::Completion<Failure>& completion) {
                           if (completion.isFailure() && weakWindow && weakWindow->isVisible())
                               showFailureAlert(weakWindow, Error(completion.error()).localizedDescription());
                           // Released after this handler, not under it.
                           auto keep = box;
                           auto done = std::move(keep->subscription);
                           keep->subscription.reset();
                       },
                       [](const Void&) {});
    // Delivery on the main queue always comes after this store.
    box->subscription.emplace(std::move(sub));
}

} // namespace lv
