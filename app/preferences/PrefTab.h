#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace lv {

// The tabs of the preferences window; the numbers are fixed.
enum class PrefTab : std::uint8_t {
    appInterface = 0,
    appSpotlight = 1,
    libInterface = 2,
    importation = 3,
    exportation = 4,
    integration = 5,
    citationKey = 6,
    citationStyle = 7,
    note = 8,
    spotlight = 9,
};

// The settings of this computer, then those of the open library, in sidebar order.
const QList<PrefTab>& appTabs();
const QList<PrefTab>& libTabs();

QString prefTabLabelKey(PrefTab tab);
QString prefTabTitle(PrefTab tab);

// The library group's header: "pref.nav.library", " - " and the package's name
// without its extension ("Thesis" for ".../Thesis.lvlib").
QString libraryGroupHeader(const QString& libraryURL);

} // namespace lv
