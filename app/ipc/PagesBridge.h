#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/reactive/Subjects.h"
#include "platform/xpc/NSError.h"

namespace lv {

class LvDb;

// The application's end of the Pages citation road: searches the libraries
// shown in windows for Pages records, formats citations and the bibliography,
// and keeps the helper informed of the per-device Pages switch and of the
// style names. The application shell installs the hooks; calls come on the
// main thread.
class PagesBridge {
public:
    struct Hooks {
        // The libraries shown in windows, in window order (main thread).
        std::function<std::vector<std::shared_ptr<LvDb>>()> openLibraries;
        // Whether any document is open, library or not (main thread).
        std::function<bool()> anyOpenDocument;
        // Hands an item to the window that shows its library (main thread).
        std::function<void(const QString& itemId, const QString& libraryID)> locateItem;
        // Writes the device preferences now, then quits the application (main thread).
        std::function<void()> persistAndQuit;
    };

    // At most this many records answer one search, in answer order.
    static constexpr qsizetype maxRecords = 5000;
    // The longest a search or a cite waits for its libraries.
    static constexpr std::chrono::seconds fetchBound{5};

    static PagesBridge& shared();
    void setHooks(Hooks hooks);

    using RecordsReply = std::function<void(QStringList, std::optional<xpc::NSError>)>;
    using CitationsReply = std::function<void(QList<QByteArray>, std::optional<xpc::NSError>)>;

    void locateItem(const QString& itemId, const QString& libraryID);
    bool anyOpenLibraries() const;
    // The names of the catalogue's styles, in list order.
    QStringList outputStyleNames() const;
    // Replies once, from a global queue, always without an error.
    void pagesRecordXMLs(const QString& search, RecordsReply completionHandler);
    // Replies once: the engine's RTF strings as UTF-8 bytes, or an error.
    void pagesGetBibliographyAndCitations(const QList<QVariantMap>& citationInfos, const QString& outputStyle,
                                          qint64 startingNumber, CitationsReply reply);

    // Once, when the launch finishes.
    void initForPages();
    void checkPagesEndnotePlugin();
    // Logs the word processors that matter to the Pages plug-in.
    void checkApp(const QString& identifier, const QString& bundleFileName);

    // Written on the main queue.
    reactive::CurrentValueSubject<bool> pagesPluginInstalled{false};

    // The LIKE pattern of a search text and its escape character: what the
    // user typed stands for itself, blanks match any run.
    static QString searchPattern(const QString& search);
    static const QString searchEscape;
    // The bytes handed to Pages for one engine string: the RTF when it opens
    // with "{\rtf" and balances its groups, else the RTF of a single blank.
    static QByteArray attributedCitation(const std::optional<QString>& rtf);

private:
    PagesBridge();
    ~PagesBridge();
    void sendEnable(bool enabled, const QStringList& names);
    void watchApplications(bool on);

    struct State;
    std::shared_ptr<State> d;
};

} // namespace lv
