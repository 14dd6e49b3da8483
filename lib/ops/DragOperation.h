#pragma once

namespace lv {

// The drag operation a drop asks for, in the codes the asset operations take:
// link leaves the file where it is, move takes it into the library, anything else
// copies it.
enum class DragOperation : int {
    none = 0,
    copy = 1,
    link = 2,
    move = 16,
};

} // namespace lv
