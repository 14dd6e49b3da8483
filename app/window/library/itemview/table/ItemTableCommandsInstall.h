#pragma once

namespace lv {

// Gives every item table coordinator made after this its item commands: the
// window's registrations, the row menu and the table's copy, cite-key copy and
// delete. uninstall takes them away from coordinators made later.
void installItemTableCommands();
void uninstallItemTableCommands();

} // namespace lv
