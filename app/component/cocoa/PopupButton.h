#pragma once

#include <QComboBox>
#include <QHash>
#include <QStandardItemModel>
#include <QString>

#include <functional>
#include <memory>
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

    // Entries made once and shown by many buttons: one item model and one
    // index of ids for all of them, so a long list costs each button nothing.
    class Shared {
    public:
        explicit Shared(std::vector<Item> items) : items_(std::move(items)) {
            QList<QStandardItem*> rows;
            rows.reserve(qsizetype(items_.size()));
            for (int i = 0; i < int(items_.size()); ++i) {
                const Item& item = items_[size_t(i)];
                auto* row = new QStandardItem(item.title);
                if (item.id) {
                    lastRow_.insert(*item.id, i);
                } else {
                    // What QComboBox::insertSeparator makes.
                    row->setData(QStringLiteral("separator"), Qt::AccessibleDescriptionRole);
                    row->setFlags(Qt::NoItemFlags);
                }
                row->setEditable(false);
                rows.append(row);
            }
            model_.invisibleRootItem()->appendRows(rows);
        }
        const std::vector<Item>& items() const { return items_; }
        QStandardItemModel* model() const { return &model_; }
        int indexOf(const ID& id) const { return lastRow_.value(id, -1); }

    private:
        std::vector<Item> items_;
        mutable QStandardItemModel model_;
        QHash<ID, int> lastRow_;
    };

    PopupButton(std::vector<Item> items, const ID& value, Write write, QWidget* parent = nullptr)
        : PopupButton(std::make_shared<const Shared>(std::move(items)), value, std::move(write), parent) {}

    PopupButton(std::shared_ptr<const Shared> shared, const ID& value, Write write, QWidget* parent = nullptr)
        : QComboBox(parent), shared_(std::move(shared)), write_(std::move(write)) {
        setModel(shared_->model());
        // It stretches and shrinks with the space it is given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        update(value);
        QObject::connect(this, qOverload<int>(&QComboBox::activated), this,
                         [this](int index) { choose(index); });
    }

    // Shows the entry of the value: the last one carrying it, or none.
    void update(const ID& value) { setCurrentIndex(shared_->indexOf(value)); }
    // The binding's latest writer; a rebuilt parent hands its own.
    void setWrite(Write write) { write_ = std::move(write); }
    std::optional<ID> idAt(int index) const {
        const auto& items = shared_->items();
        return index >= 0 && index < int(items.size()) ? items[size_t(index)].id : std::nullopt;
    }
    std::optional<ID> shownID() const { return idAt(currentIndex()); }
    const std::shared_ptr<const Shared>& shared() const { return shared_; }

    void choose(int index) {
        const std::optional<ID> id = idAt(index);
        if (id && write_)
            write_(*id);
    }

private:
    std::shared_ptr<const Shared> shared_;
    Write write_;
};

} // namespace lv
