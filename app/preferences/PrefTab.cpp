/*
 * Fixes which tabs belong to the application and which to a library, in list order, and gives the
 * tabs their localized titles. Labels are not unique: the interface and spotlight tabs of both
 * groups share one key each, so tabs must be told apart by their PrefTab value.
 */
#include "app/preferences/PrefTab.h"

#include "app/util/LocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace lv {

const QList<PrefTab>& appTabs() {
    static const QList<PrefTab> tabs{PrefTab::appInterface, PrefTab::citationStyle, PrefTab::note,
                                     PrefTab::appSpotlight, PrefTab::integration};
    return tabs;
}

const QList<PrefTab>& libTabs() {
    static const QList<PrefTab> tabs{PrefTab::libInterface, PrefTab::importation, PrefTab::exportation,
                                     PrefTab::citationKey, PrefTab::spotlight};
    return tabs;
}

QString prefTabLabelKey(PrefTab tab) {
    switch (tab) {
    case PrefTab::appInterface:
    case PrefTab::libInterface:
        return QStringLiteral("pref.nav.interface");
    case PrefTab::appSpotlight:
    case PrefTab::spotlight:
        return QStringLiteral("pref.nav.spotlight");
    case PrefTab::importation:
        return QStringLiteral("pref.nav.import");
    case PrefTab::exportation:
        return QStringLiteral("pref.nav.export");
    case PrefTab::integration:
        return QStringLiteral("pref.nav.integration");
    case PrefTab::citationKey:
        return QStringLiteral("pref.nav.citeKey");
    case PrefTab::citationStyle:
        return QStringLiteral("pref.nav.citeStyle");
    case PrefTab::note:
        return QStringLiteral("pref.nav.note");
    }
    return {};
}

QString prefTabTitle(PrefTab tab) {
    return localizedString(prefTabLabelKey(tab));
}

// cleanPath drops a trailing slash, without which QFileInfo would find an empty name. Only the
// last extension is cut: "/docs/My.Papers.lib/" gives "My.Papers".
QString libraryGroupHeader(const QString& libraryURL) {
    const QString name = QFileInfo(QDir::cleanPath(libraryURL)).completeBaseName();
    return localizedString(QStringLiteral("pref.nav.library")) + QStringLiteral(" - ") + name;
}

} // namespace lv
