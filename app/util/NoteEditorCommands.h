#pragma once

// The note editor's commands in the order of the window's Format menu, with
// their key equivalents: the editor takes these keys while it has the focus,
// and the menu shows them.

#include <array>
#include <string_view>

namespace lv {

struct NoteEditorCommand {
    const char* name; // the command's action, without the colon
    const char* shortcut;
    bool separatorBefore = false; // in the Format menu, starts a group
};

inline constexpr std::array<NoteEditorCommand, 27> noteEditorCommands{{
    {"editorInsertBold", "Ctrl+B"},
    {"editorInsertItalic", "Ctrl+I"},
    {"editorInsertUnderline", "Ctrl+U"},
    {"editorInsertStrikeThrough", "Ctrl+Shift+X"},
    {"editorInsertHighlight", "Ctrl+Shift+H"},
    {"editorInsertSubscript", "Ctrl+Alt+-"},
    {"editorInsertSuperscript", "Ctrl+Alt+="},
    {"editorInsertCode", "Ctrl+E", true},
    {"editorInsertCodeblock", "Ctrl+Alt+C"},
    {"editorInsertMath", "Ctrl+M"},
    {"editorInsertH1", "Ctrl+1", true},
    {"editorInsertH2", "Ctrl+2"},
    {"editorInsertH3", "Ctrl+3"},
    {"editorInsertH4", "Ctrl+4"},
    {"editorInsertH5", "Ctrl+5"},
    {"editorInsertH6", "Ctrl+6"},
    {"editorInsertQuote", "Ctrl+Shift+Q", true},
    {"editorInsertList", "Ctrl+Shift+8"},
    {"editorInsertOrderList", "Ctrl+Shift+7"},
    {"editorInsertTaskList", "Ctrl+Shift+T"},
    {"editorCompleteTodo", "Ctrl+Return"},
    {"editorIncompleteTodo", "Ctrl+Shift+Return"},
    {"editorInsertLink", "Ctrl+K", true},
    {"editorInsertFile", ""},
    {"editorInsertHorizontalRule", ""},
    {"toggleEditorToolbar", "Ctrl+Alt+T", true},
    {"editorHelp", "F1"},
}};

constexpr const NoteEditorCommand* findNoteEditorCommand(std::string_view name) {
    for (const NoteEditorCommand& command : noteEditorCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}
constexpr bool isNoteEditorCommand(std::string_view name) {
    return findNoteEditorCommand(name) != nullptr;
}
// The key equivalent of a command by its name; empty for none.
constexpr const char* noteEditorShortcut(std::string_view name) {
    const NoteEditorCommand* command = findNoteEditorCommand(name);
    return command ? command->shortcut : "";
}

} // namespace lv
