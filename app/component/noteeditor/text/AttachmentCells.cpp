/*
 * Gives each kind of note cell a short text of its kind and main field, and lets headings and
 * files compare by content where other cells compare by identity.
 */
#include "app/component/noteeditor/text/AttachmentCells.h"

namespace lv {

QString EmptyAttachmentCell::description() const {
    return QStringLiteral("empty(%1)").arg(width_);
}

// The cast gives null for another kind of cell. Colour and fonts are not compared, just the level,
// which hash() uses too.
bool HeadingAttachmentCell::isEqual(const AttachmentCell& other) const {
    const auto* heading = dynamic_cast<const HeadingAttachmentCell*>(&other);
    return heading && heading->level == level;
}

QString HeadingAttachmentCell::description() const {
    return QStringLiteral("heading(%1)").arg(level);
}

QString ListAttachmentCell::description() const {
    return QStringLiteral("list(%1)").arg(gutterWidth);
}

QString TaskAttachmentCell::description() const {
    return QStringLiteral("task(%1)").arg(gutterWidth);
}

QString ThematicBreakAttachmentCell::description() const {
    return QStringLiteral("rule");
}

QString LinkAttachmentCell::description() const {
    return QStringLiteral("link(%1)").arg(url);
}

// Two cells without a URL are equal, and both hash to 0.
bool FileAttachmentCell::isEqual(const AttachmentCell& other) const {
    const auto* file = dynamic_cast<const FileAttachmentCell*>(&other);
    return file && file->url == url;
}

QString FileAttachmentCell::description() const {
    return QStringLiteral("file(%1)").arg(url ? url->toString() : QString());
}

} // namespace lv
