#pragma once

#include <QComboBox>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

// A pop-up button over fixed entries, each keeping its id; an entry without an
// id is a separator. Choosing an entry writes its id through the callback.
// The shown entry is the bound value's on every update (none when no entry
// carries it), so a value changed elsewhere is never shown stale.
template <class ID> class PopupButton : public QComboBox {
public:
    struct Item {
        std::optional<ID> id;
        QString title;
    };
    using Write = std::function<void(const ID&)>;

    PopupButton(std::vector<Item> items, const ID& value, Write write, QWidget* parent = nullptr)
        : QComboBox(parent), items_(std::move(items)), write_(std::move(write)) {
        for (const Item& item : items_) {
            if (item.id)
                addItem(item.title);
            else
                insertSeparator(count());
        }
        // It stretches and shrinks with the space it is given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        update(value);
        QObject::connect(this, qOverload<int>(&QComboBox::activated), this,
                         [this](int index) { choose(index); });
    }

    // Shows the entry of the value: the last one carrying it, or none.
    void update(const ID& value) {
        int found = -1;
        for (int i = 0; i < int(items_.size()); ++i)
            if (items_[size_t(i)].id && *items_[size_t(i)].id == value)
                found = i;
        setCurrentIndex(found);
    }
    // The binding's latest writer; a rebuilt parent hands its own.
    void setWrite(Write write) { write_ = std::move(write); }
    std::optional<ID> idAt(int index) const {
        return index >= 0 && index < int(items_.size()) ? items_[size_t(index)].id : std::nullopt;
    }
    std::optional<ID> shownID() const { return idAt(currentIndex()); }

    void choose(int index) {
        const std::optional<ID> id = idAt(index);
        if (id && write_)
            write_(*id);
    }

private:
    std::vector<Item> items_;
    Write write_;
};

} // namespace lv
