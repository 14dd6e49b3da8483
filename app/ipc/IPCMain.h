#pragma once

#include "ipc/IPCMainProtocol.h"

namespace lv {

// What the XPC main server exports to the helper login item: every call hops to
// the main queue and is answered by the Pages bridge; the XPC callback returns
// at once. No state of its own.
class IPCMain final : public IPCMainProtocol {
public:
    void sl_locateItem(const QString& itemId, const QString& libraryID) override;
    void pages_outputStylesWithReply(
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) override;
    void
    pages_anyOpenLibrariesWithReply(std::function<void(bool, std::optional<xpc::NSError>)> reply) override;
    void pages_recordXMLsForSearch(
        const QString& search,
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) override;
    void pages_getBibliographyAndCitationsForCitationInfos(
        const QList<QVariantMap>& citationInfos, const QString& outputStyle, qint64 startingNumber,
        std::function<void(std::optional<QList<QByteArray>>, std::optional<xpc::NSError>)> reply) override;
};

} // namespace lv
