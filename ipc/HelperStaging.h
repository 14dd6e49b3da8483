#pragma once

#include "platform/launch/Bundle.h"
#include "platform/xpc/NSError.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace lv {

// Staging of new helper versions beside the installed helper, shared with the
// helper service's swap. For a helper at DIR/NAME/BUNDLE.app: archives wait in
// DIR/NAME/newver as NAME.VERSION; the swap keeps BUNDLE.old.app and older
// BUNDLE.N.old copies.
namespace HelperStaging {

inline const QString errorDomain = QStringLiteral("LvUtil");
inline const QString stagingFolderName = QStringLiteral("newver");

// Copies the bundle's resource NAME.zip to TO/NAME/newver/NAME.VERSION (VERSION
// from the resource NAME.ver), removing earlier staged archives. False when that
// version is staged already.
std::variant<bool, xpc::NSError> prepareUpgradeHelper(const launch::Bundle& bundle, const QString& name,
                                                      const QString& to);

// The staged archive with the highest version when the installed helper at `at`
// does not carry that version as its CFBundleVersion text; none otherwise.
std::optional<QString> getHelperUpgradable(const QString& at);

struct LocatedHelper {
    std::optional<QString> location;
    bool isOld = false;
    QStringList oldNames;
};

// The helper bundle at `url`, or the copy an interrupted swap left beside it.
// While the bundle exists, the leftover copies are deleted.
LocatedHelper locateHelperApp(const QString& url);

} // namespace HelperStaging

} // namespace lv
