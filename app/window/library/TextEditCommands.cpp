/*
 * Answers whether one of six text commands can run now in the focused widget, and runs it there.
 * validate() finds out which of three Qt field classes has the focus and asks the helper for it;
 * perform() goes through validate() first, then calls the field's own slot. An empty optional
 * means the command is not for a text field, while false means it is but cannot run at this
 * moment.
 */
#include "app/window/library/TextEditCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace lv::TextEditCommands {

namespace {

// The clipboard may hand back no mime data at all, so the pointer is tested before it is asked for
// text.
bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// Select all needs text but no write access, so it works in a read-only field too. QLineEdit has
// no canPaste(), hence the clipboard check for paste.
std::optional<bool> lineEditCan(const QLineEdit& field, const Selector& action) {
    const bool writable = !field.isReadOnly();
    // A password's text never leaves its field.
    const bool readable = field.echoMode() == QLineEdit::Normal;
    if (action == "undo:")
        return writable && field.isUndoAvailable();
    if (action == "redo:")
        return writable && field.isRedoAvailable();
    if (action == "cut:")
        return writable && readable && field.hasSelectedText();
    if (action == "copy:")
        return readable && field.hasSelectedText();
    if (action == "paste:")
        return writable && clipboardHasText();
    if (action == "selectAll:")
        return !field.text().isEmpty();
    return std::nullopt;
}

// A template because QTextEdit and QPlainTextEdit share these method names but no base class that
// declares them. Here canPaste() lets the editor judge the clipboard by the formats it accepts.
template <class Edit> std::optional<bool> textEditCan(const Edit& edit, const Selector& action) {
    const bool writable = !edit.isReadOnly();
    const bool selection = edit.textCursor().hasSelection();
    if (action == "undo:")
        return writable && edit.document()->isUndoAvailable();
    if (action == "redo:")
        return writable && edit.document()->isRedoAvailable();
    if (action == "cut:")
        return writable && selection;
    if (action == "copy:")
        return selection;
    if (action == "paste:")
        return writable && edit.canPaste();
    if (action == "selectAll:")
        return !edit.document()->isEmpty();
    return std::nullopt;
}

// Also used for QLineEdit, whose slots have the same names. It tests nothing itself, so the caller
// must have validated the action.
template <class Edit> void textEditDo(Edit& edit, const Selector& action) {
    if (action == "undo:")
        edit.undo();
    else if (action == "redo:")
        edit.redo();
    else if (action == "cut:")
        edit.cut();
    else if (action == "copy:")
        edit.copy();
    else if (action == "paste:")
        edit.paste();
    else if (action == "selectAll:")
        edit.selectAll();
}

} // namespace

bool isTextCommand(const Selector& action) {
    return action == "undo:" || action == "redo:" || action == "cut:" || action == "copy:" ||
           action == "paste:" || action == "selectAll:";
}

std::optional<bool> validate(QWidget* focus, const Selector& action) {
    if (!focus || !isTextCommand(action))
        return std::nullopt;
    if (auto* field = qobject_cast<QLineEdit*>(focus))
        return lineEditCan(*field, action);
    if (auto* edit = qobject_cast<QTextEdit*>(focus))
        return textEditCan(*edit, action);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus))
        return textEditCan(*edit, action);
    return std::nullopt;
}

// Comparing the optional with true turns away both false and the empty value, so past this line
// the focus is one of the three field classes.
bool perform(QWidget* focus, const Selector& action) {
    if (validate(focus, action) != true)
        return false;
    if (auto* field = qobject_cast<QLineEdit*>(focus))
        textEditDo(*field, action);
    else if (auto* edit = qobject_cast<QTextEdit*>(focus))
        textEditDo(*edit, action);
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(focus))
        textEditDo(*edit, action);
    return true;
}

} // namespace lv::TextEditCommands
