#pragma once

#include "app/component/cocoa/LvTextField.h"
#include "app/util/Binding.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/reactive/Cancellable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

// An LvTextField kept in step with a description of it: the text follows a string
// binding both ways (writes optionally delayed and coalesced by `debounce`),
// Return calls onCommit, and the start and end of editing call onEditingChanged.
// update() applies a new description, as a parent view's update would.
class CustomTextField : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::optional<AttributedText> placeholder;
        Binding<QString> text = Binding<QString>::constant(QString());
        std::optional<QFont> font;
        std::optional<QColor> foregroundColor;
        std::optional<QColor> backgroundColor;
        double borderRadius = 0;
        std::optional<QMarginsF> padding;
        double lineHeightMultiple = 1.3;
        bool focusRing = false;  // at creation only
        bool autofocus = false;  // at creation only
        std::optional<double> debounce; // seconds
        std::function<void(bool)> onEditingChanged;
        std::function<void()> onCommit;
        bool isEnabled = true; // false: read-only, still selectable
    };

    // Turns the field's delegate calls and commits into binding writes and calls.
    class Coordinator final : public LvTextFieldDelegate, public std::enable_shared_from_this<Coordinator> {
    public:
        explicit Coordinator(Config parent) : parent(std::move(parent)) {}
        void updateText(const QString& text);
        void controlTextDidBeginEditing(LvTextField* field) override;
        void controlTextDidChange(LvTextField* field) override;
        void controlTextDidEndEditing(LvTextField* field) override;
        bool hasPendingWrite() const { return workItem.has_value() && !workItem->isCancelled(); }

        Config parent;
        reactive::AnyCancellable commitSub;
        std::optional<dispatch::DispatchWorkItem> workItem;
    };

    explicit CustomTextField(Config config, QWidget* parent = nullptr);
    ~CustomTextField() override;

    void update(Config config);
    LvTextField* field() const { return field_; }
    Coordinator& coordinator() const { return *coordinator_; }

private:
    LvTextField* field_;
    std::shared_ptr<Coordinator> coordinator_;
};

} // namespace lv
