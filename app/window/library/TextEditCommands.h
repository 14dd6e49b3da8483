#pragma once

#include "app/window/library/ActionRegistry.h"

#include <optional>

class QWidget;

// The Edit menu's text commands (undo:, redo:, cut:, copy:, paste:,
// selectAll:) for the focused text field: Qt's fields do these by their keys,
// not by the window's menu.
namespace lv::TextEditCommands {

// Whether the command is one of the six.
bool isTextCommand(const Selector& action);
// Whether the focused text field can do it now; none when no text field has
// the focus (the command then goes where it went before).
std::optional<bool> validate(QWidget* focus, const Selector& action);
// Does it in the focused text field; false when none has the focus or it
// cannot do it now.
bool perform(QWidget* focus, const Selector& action);

} // namespace lv::TextEditCommands
