/*
 * Answers the calls that come in over XPC from PagesBridge, or, for locating an item, from the
 * handler kept by IPCMainServer when one is set. Arguments and reply callbacks are captured by
 * value, because the queued block runs after the method has returned and its reference parameters
 * may be gone. The two simple queries reply inside the block; the record search and the
 * bibliography reply when the bridge calls back.
 */
#include "app/ipc/IPCMain.h"

#include "app/ipc/IPCMainServer.h"
#include "app/ipc/PagesBridge.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

void IPCMain::sl_locateItem(const QString& itemId, const QString& libraryID) {
    dispatch::DispatchQueue::main().async([itemId, libraryID] {
        // The application's own locate, once it installed one.
        if (const auto& handler = IPCMainServer::locateItemHandler())
            handler(itemId, libraryID);
        else
            PagesBridge::shared().locateItem(itemId, libraryID);
    });
}

void IPCMain::pages_outputStylesWithReply(
    std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) {
    dispatch::DispatchQueue::main().async(
        [reply] { reply(PagesBridge::shared().outputStyleNames(), std::nullopt); });
}

void IPCMain::pages_anyOpenLibrariesWithReply(std::function<void(bool, std::optional<xpc::NSError>)> reply) {
    dispatch::DispatchQueue::main().async(
        [reply] { reply(PagesBridge::shared().anyOpenLibraries(), std::nullopt); });
}

void IPCMain::pages_recordXMLsForSearch(
    const QString& search,
    std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) {
    dispatch::DispatchQueue::main().async([search, reply] {
        // The bridge passes a plain list, so the optional given to reply holds a value even beside
        // an error: callers have to test the error, not the list. The bibliography call works
        // alike.
        PagesBridge::shared().pagesRecordXMLs(
            search,
            [reply](QStringList records, std::optional<xpc::NSError> error) { reply(records, error); });
    });
}

void IPCMain::pages_getBibliographyAndCitationsForCitationInfos(
    const QList<QVariantMap>& citationInfos, const QString& outputStyle, qint64 startingNumber,
    std::function<void(std::optional<QList<QByteArray>>, std::optional<xpc::NSError>)> reply) {
    dispatch::DispatchQueue::main().async([citationInfos, outputStyle, startingNumber, reply] {
        PagesBridge::shared().pagesGetBibliographyAndCitations(
            citationInfos, outputStyle, startingNumber,
            [reply](QList<QByteArray> strings, std::optional<xpc::NSError> error) { reply(strings, error); });
    });
}

} // namespace lv
