#pragma once

#include <QString>
#include <QVariantMap>

namespace lv::citekey {

// The Markdown citation prefix of one item: the prefix rule read as a cite-key
// pattern over the item's fields ("citation" holds its formatted citation, which
// [Citation] reads). The citation bundle asks for it through the hook that
// start-up installs (LvJSRuntime::setCitationPrefixFormatter). Safe from any
// thread; the parsed rules are kept for the next items.
QString formatCitationPrefix(const QString& rule, const QVariantMap& fields);

} // namespace lv::citekey
