#pragma once

#include "platform/xpc/NSError.h"

#include <QString>

#include <functional>
#include <optional>

namespace lv::HelperSwap {

// The names the swap uses beside an installed bundle DEST: BASE is DEST without
// its extension.
QString newFolder(const QString& dest);  // BASE.new
QString oldBundle(const QString& dest);  // BASE.old.app
QString numberedOld(const QString& dest, int n);  // BASE.N.old

// Unpacks the zip archive into `into` (made fresh): every entry's CRC-32 is
// checked, and entries or symbolic links that would leave the folder are
// refused. Unix permissions of the entries are kept.
std::optional<xpc::NSError> unpack(const QString& archive, const QString& into);

// The part of the upgrade that moves bundles: unpack into NEW, drop the
// quarantine attribute, keep DEST as OLD (an earlier OLD renumbered), move NEW
// to DEST. On any failure NEW is removed and every bundle moved so far goes
// back, so DEST holds the bundle it held before.
bool rename(const QString& from, const QString& to);
// `move` renames (tests make it fail).
using Move = std::function<bool(const QString& from, const QString& to)>;
std::optional<xpc::NSError> swap(const QString& archive, const QString& dest, const Move& move = {});

} // namespace lv::HelperSwap
