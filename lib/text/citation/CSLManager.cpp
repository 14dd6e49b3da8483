/*
 * Keeps the catalogue of citation styles found on disk and answers look-ups by id and by name.
 * CSLStyle::read() takes a file's header through readInfo(); reload() joins the custom folder's
 * styles with those read once at construction, sorts them, publishes the list and tells the
 * observers. One mutex guards the published list and the observers, and is released before
 * observers are called. The pre-installed list stays as the constructor left it. styleContent()
 * follows parent links to the style whose text is to be run.
 */
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"

#include "lib/text/citation/CitationResources.h"
#include "lib/util/FileSystemWatcher.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "lib/util/SequenceHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <map>
#include <mutex>

namespace lv {

namespace {

// Empty pieces are dropped, so "x/styles/apa" and "x/styles/apa/" both give "apa". Text that is
// empty or all slashes gives an empty string.
QString lastPiece(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

// ISO 8601 date or date-time; without an offset the time is taken as UTC.
// Text that is no such date gives the epoch.
QDateTime parseUpdated(const QString& text) {
    const QString value = text.trimmed();
    static const QRegularExpression offset(QStringLiteral("(Z|[+-]\\d{2}(:?\\d{2})?)$"));
    QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(value, Qt::ISODate);
        if (date.isValid())
            time = QDateTime(date, QTime(0, 0), Qt::UTC);
    } else if (!offset.match(value).hasMatch()) {
        // Changes the time zone and keeps the clock: "2012-09-27T22:06:38" was read as local time
        // and becomes 22:06:38 UTC. With "+02:00" at its end the pattern matches and the offset
        // stands.
        time.setTimeSpec(Qt::UTC);
    }
    return time.isValid() ? time : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

// The optionals tell an element that is absent from one that is there but empty.
struct InfoFields {
    std::optional<QString> title, id, updated;
    QStringList parents;
};

// Reads the <info> element of the first <style> that has one; the rest of the
// document is read too, so that a file broken after its header gives none.
std::optional<InfoFields> readInfo(QIODevice* device) {
    QXmlStreamReader xml(device);
    // -1 means outside any style element. The root element has depth 1, so for a root <style> the
    // <info> is looked for at depth 2.
    int styleDepth = -1;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // The end of a child of a root <style> takes depth from 2 to 1, which is not below 1;
            // the end of the style itself takes it to 0 and resets the search.
            if (--depth < styleDepth)
                styleDepth = -1;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        if (xml.name() == QLatin1String("style") && styleDepth < 0) {
            styleDepth = depth;
            continue;
        }
        // Takes a direct child of the style only; an <info> nested deeper is passed over.
        if (styleDepth < 0 || depth != styleDepth + 1 || xml.name() != QLatin1String("info"))
            continue;
        InfoFields info;
        // Stops at the end of <info>. Each branch below must consume its element whole, or the
        // loop would go down into it and take its children for fields.
        while (xml.readNextStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("link")) {
                if (xml.attributes().value(QLatin1String("rel")) == QLatin1String("independent-parent")) {
                    const QString parent =
                        lastPiece(xml.attributes().value(QLatin1String("href")).toString());
                    if (!parent.isEmpty())
                        info.parents.append(parent);
                }
                xml.skipCurrentElement();
                continue;
            }
            std::optional<QString>* field = name == QLatin1String("title")     ? &info.title
                                            : name == QLatin1String("id")      ? &info.id
                                            : name == QLatin1String("updated") ? &info.updated
                                                                               : nullptr;
            // The first element of each name counts; a second title, for instance, is skipped.
            if (field && !*field)
                *field = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else
                xml.skipCurrentElement();
        }
        while (!xml.atEnd())
            xml.readNext();
        if (xml.hasError())
            return std::nullopt;
        return info;
    }
    return std::nullopt;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // Goes by the byte order mark at the start of the data, and takes UTF-8 when there is none.
    QStringDecoder decoder(QStringConverter::encodingForData(data).value_or(QStringConverter::Utf8));
    return decoder.decode(data);
}

QList<CSLStyle> readFolder(const QString& folder) {
    QList<CSLStyle> styles;
    const QDir dir(folder);
    // Does not go down into subfolders. A file whose header cannot be read is left out without a
    // message.
    for (const QString& name : dir.entryList({QStringLiteral("*.csl")}, QDir::Files, QDir::Name))
        if (auto style = CSLStyle::read(dir.filePath(name)))
            styles.append(*style);
    return styles;
}

// The library's order of names (runs of digits by their value); equal names
// keep their order.
void sortByName(QList<CSLStyle>& list) {
    const auto sorted = localizedStandardSorted(list, true, [](const CSLStyle& style) { return style.name; });
    list = QList<CSLStyle>(sorted.begin(), sorted.end());
}

} // namespace

std::optional<CSLStyle> CSLStyle::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto info = readInfo(&file);
    // All three elements must be there. An empty title passes, and an empty updated time becomes
    // the epoch, but an id without a last piece is turned away below.
    if (!info || !info->title || !info->id || !info->updated)
        return std::nullopt;
    CSLStyle style;
    style.id = lastPiece(*info->id);
    if (style.id.isEmpty())
        return std::nullopt;
    style.name = *info->title;
    style.mtime = parseUpdated(*info->updated);
    style.url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    style.parents = info->parents;
    return style;
}

// Fills content_ without a lock, so two threads must not ask the same value at once. Copies made
// before the first call read the file for themselves, and a later change of the file is not seen
// once the text is kept. The reference lives as long as this value.
const QString& CSLStyle::content() const {
    if (!content_)
        content_ = readText(url.toLocalFile());
    return *content_;
}

struct CSLManager::Impl {
    QString customFolder;
    QList<CSLStyle> preInstalled;

    mutable std::mutex mutex;
    QList<CSLStyle> published;
    // Tokens rise, so the map's order is the order of subscription, and reload() calls the
    // observers in it.
    std::map<int, StylesObserver> observers;
    int nextToken = 1;
    // Declared before self, so self is destroyed first, and a handler that starts while the
    // watcher is being torn down finds nothing to lock.
    std::shared_ptr<FileSystemWatcher> watcher;
    // Lets the watcher's handler know whether the catalogue still exists.
    std::shared_ptr<CSLManager*> self;

    // Gives a copy, which the caller can use after the lock is released.
    std::optional<CSLStyle> find(const QString& id) const {
        std::lock_guard lock(mutex);
        for (const auto& style : published)
            if (style.id == id)
                return style;
        // A finished reload() has these in the published list already. The loop serves a catalogue
        // whose first reload() returned early and published nothing.
        for (const auto& style : preInstalled)
            if (style.id == id)
                return style;
        return std::nullopt;
    }
};

CSLManager::CSLManager(QString customFolder, QStringList preInstalledFolders) : d(std::make_unique<Impl>()) {
    d->customFolder = std::move(customFolder);
    (void)LvUtil::ensureDirectory(d->customFolder); // logs its own failure
    // Must come before reload(), which joins these styles into the published list.
    for (const QString& folder : preInstalledFolders)
        d->preInstalled += readFolder(folder);
    reload();
}

CSLManager::~CSLManager() = default;

CSLManager& CSLManager::shared() {
    // Made once, on the first call, and not deleted, so the reference stays good while other
    // statics are destroyed at exit.
    static CSLManager* manager = [] {
        const QString styles = citation::cslStylesDir();
        // The folder "dependent" is named separately because readFolder() does not go down into
        // subfolders.
        auto* created =
            new CSLManager(QDir(AppGroupContainer::workingDir()).filePath(QStringLiteral("csl-styles")),
                           {styles, QDir(styles).filePath(QStringLiteral("dependent"))});
        created->startWatching();
        return created;
    }();
    return *manager;
}

QString CSLManager::customStyleInstallURL() const {
    return d->customFolder;
}

const QList<CSLStyle>& CSLManager::preInstalledStyles() const {
    return d->preInstalled;
}

QList<CSLStyle> CSLManager::styles() const {
    std::lock_guard lock(d->mutex);
    return d->published;
}

int CSLManager::subscribe(StylesObserver observer) {
    QList<CSLStyle> current;
    int token;
    {
        // The observer is entered and the list copied under one lock, so no list published in
        // between is missed. The call below is made without the lock, so the observer may use the
        // catalogue; a reload() on another thread may reach it first.
        std::lock_guard lock(d->mutex);
        token = d->nextToken++;
        d->observers[token] = observer;
        current = d->published;
    }
    observer(current);
    return token;
}

// A reload() that has already copied its observers can still call this one once after the token is
// gone.
void CSLManager::unsubscribe(int token) {
    std::lock_guard lock(d->mutex);
    d->observers.erase(token);
}

void CSLManager::startWatching() {
    if (d->watcher)
        return;
    d->self = std::make_shared<CSLManager*>(this);
    // The handler holds the pointer weakly and finds it gone once the catalogue is destroyed. As
    // it uses the bare manager while it reloads on the main queue, destroy a watched catalogue
    // there too.
    std::weak_ptr<CSLManager*> weak = d->self;
    d->watcher =
        FileSystemWatcher::create({QUrl::fromLocalFile(d->customFolder)}, FileSystemWatcher::defaultFlags,
                                  dispatch::DispatchQueue::main(), [weak](const QSet<QString>&) {
                                      if (auto manager = weak.lock())
                                          (*manager)->reload();
                                      return true;
                                  });
}

void CSLManager::reload() {
    const QDir dir(d->customFolder);
    // Both early returns leave the published list as it was and call no observer.
    if (!dir.exists()) {
        logError(QStringLiteral("[CSLManager] Reload failed: The folder \u201c%1\u201d does not exist.")
                     .arg(d->customFolder));
        return;
    }
    // An unlistable folder would list as empty and drop every custom style.
    const QFileInfo folder(d->customFolder);
    if (!folder.isReadable() || !folder.isExecutable()) {
        logError(QStringLiteral("[CSLManager] Reload failed: The folder \u201c%1\u201d cannot be read.")
                     .arg(d->customFolder));
        return;
    }
    QList<CSLStyle> custom;
    // Files only: opening a named pipe would wait for a writer forever.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        auto style = CSLStyle::read(dir.filePath(name));
        if (style && !custom.contains(*style))
            custom.append(*style);
    }
    QList<CSLStyle> list = custom;
    // Equality takes in the file's URL, so a custom style with the id of a pre-installed one
    // stands beside it. If their names are equal too, the custom one stays in front, as it was
    // added first and the sort keeps that order, and find() returns it.
    for (const auto& style : d->preInstalled)
        if (!custom.contains(style))
            list.append(style);
    sortByName(list);

    // Copied so that the observers run without the lock and may subscribe or unsubscribe from
    // inside their call.
    std::vector<StylesObserver> observers;
    {
        std::lock_guard lock(d->mutex);
        d->published = list;
        for (const auto& [token, observer] : d->observers)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer(list);
}

// Neither reads the header nor reloads. The style joins the list with the next reload(), provided
// that CSLStyle::read() accepts the file.
std::optional<QString> CSLManager::addStyle(const QString& path) {
    const QString target = QDir(d->customFolder).filePath(QFileInfo(path).fileName());
    if (QFileInfo::exists(target))
        return QStringLiteral("A style file of that name is already installed.");
    QFile source(path);
    if (!source.copy(target))
        return source.errorString();
    return std::nullopt;
}

QString CSLManager::styleID(const QString& name) const {
    std::lock_guard lock(d->mutex);
    for (const auto* list : {&d->published, &d->preInstalled})
        for (const auto& style : *list)
            if (style.name == name)
                return style.id;
    // A name that matches nothing falls back to the first style: with "A" and "B" published,
    // asking for "C" gives the id of "A". The result is empty when there are no styles.
    if (!d->published.isEmpty())
        return d->published.first().id;
    if (!d->preInstalled.isEmpty())
        return d->preInstalled.first().id;
    return {};
}

std::optional<CSLStyle> CSLManager::style(const QString& id) const {
    return d->find(id);
}

std::optional<QString> CSLManager::styleContent(const QString& id) const {
    auto current = d->find(id);
    if (!current)
        return std::nullopt;
    // Holds the ids visited so far. If a names b and b names c, which has no parent, the chain
    // grows to a, b, c and the text of c is returned. If b names a again, "a -> b -> a" is logged
    // and there is no result.
    QStringList chain{current->id};
    while (!current->parents.isEmpty()) {
        // Only the first parent is followed; further ones play no part.
        auto parent = d->find(current->parents.first());
        // With a parent that is not in the catalogue, the last style found gives its own text.
        if (!parent)
            break;
        if (chain.contains(parent->id)) {
            chain.append(parent->id);
            logError(QStringLiteral("[CSLManager] Refused a cycle of independent parents: %1")
                         .arg(chain.join(QStringLiteral(" -> "))));
            return std::nullopt;
        }
        chain.append(parent->id);
        current = std::move(parent);
    }
    return current->content();
}

} // namespace lv
