/*
 * Keeps a text field and a string binding in step. Typing reaches the coordinator through delegate
 * calls, which write the binding at once or through a delayed work item, while update() carries a
 * new Config into the field. The coordinator is shared so that delayed work and the commit
 * subscription can hold it weakly.
 */
#include "app/component/declarative/CustomTextField.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace lv {

void CustomTextField::Coordinator::updateText(const QString& text) {
    if (!parent.debounce) {
        parent.text.set(text);
        return;
    }
    // Only the last text of a burst is written: with a debounce of 0.3, "a" followed by "ab" 0.1
    // seconds later writes just "ab".
    if (workItem)
        workItem->cancel();
    std::weak_ptr<Coordinator> weak = weak_from_this();
    dispatch::DispatchWorkItem item([weak, text] {
        if (auto self = weak.lock())
            self->parent.text.set(text);
    });
    workItem = item;
    // A negative debounce counts as zero but still goes through the queue; 0.25 waits 250 ms.
    const double seconds = std::max(0.0, *parent.debounce);
    dispatch::DispatchQueue::main().asyncAfter(
        std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)), item);
}

void CustomTextField::Coordinator::controlTextDidBeginEditing(LvTextField* field) {
    if (!field)
        return;
    updateText(field->string());
    if (parent.onEditingChanged)
        parent.onEditingChanged(true);
}

void CustomTextField::Coordinator::controlTextDidChange(LvTextField* field) {
    if (field)
        updateText(field->string());
}

void CustomTextField::Coordinator::controlTextDidEndEditing(LvTextField* field) {
    if (!field)
        return;
    // The final text is written now; a delayed write of an older text must not
    // land later over what the owner does next (clearing a filter, say).
    if (workItem) {
        workItem->cancel();
        workItem.reset();
    }
    // Written before the callback, so the owner already finds the final text in the binding.
    parent.text.set(field->string());
    if (parent.onEditingChanged)
        parent.onEditingChanged(false);
}

CustomTextField::CustomTextField(Config config, QWidget* parent)
    : QWidget(parent), field_(new LvTextField(this)), coordinator_(std::make_shared<Coordinator>(config)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field_->setDelegate(coordinator_.get());
    std::weak_ptr<Coordinator> weak = coordinator_;
    coordinator_->commitSub = field_->commitPublisher().sink([weak](const Void&) {
        if (auto self = weak.lock(); self && self->parent.onCommit)
            self->parent.onCommit();
    });
    field_->setShowsFocusRing(config.focusRing);
    field_->setAutofocus(config.autofocus);
    update(std::move(config));
}

CustomTextField::~CustomTextField() {
    // The field is a child widget and outlives coordinator_, so its raw delegate pointer must be
    // cleared first.
    field_->setDelegate(nullptr);
    if (coordinator_->workItem)
        coordinator_->workItem->cancel();
}

void CustomTextField::update(Config config) {
    // Replaced before the setters run, so a delegate call they cause uses the new binding.
    coordinator_->parent = config;
    field_->setString(config.text.get());
    // Unset options fall back to defaults, so a value from an earlier Config does not linger.
    field_->setTextFont(config.font.value_or(QApplication::font()));
    field_->setForegroundColor(config.foregroundColor.value_or(QApplication::palette().color(QPalette::Text)));
    field_->setBackgroundColor(config.backgroundColor.value_or(QColor(Qt::transparent)));
    field_->setPadding(config.padding.value_or(QMarginsF()));
    field_->setBorderRadius(config.borderRadius);
    field_->setEditable(config.isEnabled);
    field_->setLineHeightMultiple(config.lineHeightMultiple);
    field_->setPlaceholder(config.placeholder);
}

} // namespace lv
