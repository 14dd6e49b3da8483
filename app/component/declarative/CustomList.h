#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <concepts>
#include <functional>
#include <memory>

namespace lv {

// A coordinator builds the list's widget once and applies provider values to it.
template <class C, class Provider>
concept CustomListCoordinator = requires(C& c, const Provider& p) {
    { c.view() } -> std::convertible_to<QWidget*>;
    c.update(p);
};

// A provider value describes the list; it makes the coordinator of its kind.
template <class P>
concept CustomListDataProvider = requires(const P& p) {
    typename P::Coordinator;
    { p.isEmpty() } -> std::convertible_to<bool>;
    { p.makeCoordinator() } -> std::convertible_to<std::unique_ptr<typename P::Coordinator>>;
}
&&CustomListCoordinator<typename P::Coordinator, P>;

// The part of CustomList that does not depend on the provider: the coordinator's
// widget above the empty view, one of them shown.
class CustomListFrame : public QWidget {
public:
    CustomListFrame(std::function<QWidget*()> emptyContent, QWidget* parent);
    QWidget* listView() const { return list_; }
    // Built the first time the provider is empty; null before.
    QWidget* emptyContent() const { return empty_; }

protected:
    void place(QWidget* list);
    void showEmpty(bool empty);

private:
    QVBoxLayout* column_;
    QPointer<QWidget> list_;
    std::function<QWidget*()> makeEmpty_;
    QWidget* empty_ = nullptr;
};

// Places a coordinator's list in a window: the coordinator is made once, from the
// first provider, and is handed every new provider value once. While the
// provider is empty the list stays (hidden, still updated) and the empty view shows.
template <CustomListDataProvider Provider> class CustomList : public CustomListFrame {
public:
    using Coordinator = typename Provider::Coordinator;

    CustomList(Provider provider, std::function<QWidget*()> emptyContent, QWidget* parent = nullptr)
        : CustomListFrame(std::move(emptyContent), parent), coordinator_(provider.makeCoordinator()) {
        place(coordinator_->view());
        update(std::move(provider));
    }
    ~CustomList() override { coordinator_.reset(); }

    // A new value from the owner.
    void update(Provider provider) {
        const bool empty = provider.isEmpty();
        coordinator_->update(provider);
        showEmpty(empty);
    }
    Coordinator& coordinator() const { return *coordinator_; }

private:
    std::unique_ptr<Coordinator> coordinator_;
};

} // namespace lv
