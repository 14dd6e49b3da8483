#pragma once

#include "app/themes/EditorStyle.h"

namespace lv {

// The two built-in styles, "DefaultLight" and "DefaultDark": the same metrics and font
// changes, different colours and file chip borders. Built by EditorStyle on first read.
std::shared_ptr<const EditorStyle> makeDefaultLightEditorStyle();
std::shared_ptr<const EditorStyle> makeDefaultDarkEditorStyle();

} // namespace lv
