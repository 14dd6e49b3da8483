#pragma once

class QEvent;

namespace lv {

// Whether a viewport event may look a view's pinned header up many times over
// (a paint, a hover or a drag move), so the view looks it up once for all of it.
// A move with a button held can start a drag, whose own loop scrolls and
// paints: that one looks up as it goes.
bool looksUpPinnedHeaderOnce(const QEvent* event);

} // namespace lv
