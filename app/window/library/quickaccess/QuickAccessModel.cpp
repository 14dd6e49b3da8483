/*
 * Holds the palette's rows and decides what is listed, in what order, and what a chosen row does.
 * load() turns store snapshots into allData_, and addValues() appends two further sections later.
 * search() then derives filteredData_ from allData_ and has to run again after either of them,
 * because neither touches the filtered list. Both lists point to the same row objects, so scores,
 * marks and numbers written by a search show in both. performAction() resolves a position in
 * filteredData_ to a section and value, and execute() acts on the store and records the row for
 * the next load.
 */
#include "app/window/library/quickaccess/QuickAccessModel.h"

#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "lib/ops/ItemLookup.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QGuiApplication>

#include <algorithm>
#include <numeric>

namespace lv {

// Accepts one digit from 0 to 6, a bar and at least one more character. "2|abc" gives the tag
// section with "abc", "3|a|b" keeps "a|b" as the value, and "3|" is refused. The upper digit is
// the last enumerator, so a new section needs this range widened.
std::optional<QARecentEntry> QARecentEntry::parse(const QString& text) {
    if (text.size() <= 2 || text[1] != u'|' || text[0] < u'0' || text[0] > u'6')
        return std::nullopt;
    return QARecentEntry{QASectionType(text[0].unicode() - u'0'), text.mid(2)};
}

// Inverse of parse(), which reads just one digit, so section numbers have to stay below 10.
QString QARecentEntry::text(QASectionType type, const QString& value) {
    return QString::number(int(type)) + u'|' + value;
}

// With [a, b, c] stored, pushing c gives [c, a, b]. Whole texts are compared, so the same value
// under two sections makes two entries.
QStringList QARecentEntry::pushed(const QStringList& stored, const QString& entry) {
    QStringList next{entry};
    for (const QString& text : stored)
        if (text != entry)
            next << text;
    return next.mid(0, QuickAccessModel::maxRecent);
}

// Gives the key of a localized string; the caller looks the text up. The empty result is reached
// only by a number outside the enum.
QString titleKey(QASectionType type) {
    switch (type) {
    case QASectionType::recent:
        return QStringLiteral("qa.title.recent");
    case QASectionType::group:
        return QStringLiteral("qa.title.group");
    case QASectionType::tag:
        return QStringLiteral("qa.title.tag");
    case QASectionType::author:
        return QStringLiteral("qa.title.author");
    case QASectionType::source:
        return QStringLiteral("qa.title.source");
    case QASectionType::keyword:
        return QStringLiteral("qa.title.keyword");
    case QASectionType::item:
        return QStringLiteral("qa.title.item");
    }
    return {};
}

// The default asks for the keyboard's state at the moment of the call. The member is public, so it
// can be replaced.
QuickAccessModel::QuickAccessModel()
    : shiftHeld([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }) {}

// Stores each row's position, which search() uses to break ties between equal scores.
void QuickAccessModel::number(std::vector<QAActionPtr>& actions) {
    for (size_t i = 0; i < actions.size(); ++i)
        actions[i]->naturalIndex = int(i);
}

namespace {

// Sorted with the collator's numeric order; equal texts stay as given.
std::vector<QAActionPtr> sortedRows(const QStringList& values, const QStringList& displays) {
    // Needs values and displays of equal length. Only the index list is sorted, so a value stays
    // with its display: displays [b, c, a] give the order [2, 0, 1], and both lists are then read
    // in that order.
    const std::vector<QByteArray> keys = localizedStandardSortKeys(displays);
    std::vector<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    std::vector<QAActionPtr> rows;
    rows.reserve(order.size());
    for (int i : order)
        rows.push_back(std::make_shared<QAAction>(values[i], displays[i]));
    return rows;
}

// Gathers the names under the given keys and skips keys the statistics lack. The name serves as
// both value and display, since these rows have no separate id.
std::vector<QAActionPtr> namesUnder(const ItemStatistics& stats, const std::vector<DbDocKeyConst>& keys) {
    QStringList names;
    for (const auto& key : keys) {
        const auto it = stats.values.constFind(key);
        if (it != stats.values.constEnd())
            for (const QString& name : *it)
                names << name;
    }
    return sortedRows(names, names);
}

} // namespace

// A set yields its strings in no fixed order, so the sort has to supply one.
std::vector<QAActionPtr> QuickAccessModel::sortedActions(const QSet<QString>& values) {
    const QStringList list(values.begin(), values.end());
    return sortedRows(list, list);
}

// Replaces allData_ as a whole, including sections added by an earlier addValues(). A null store
// returns before anything changes, so the previous lists stay.
bool QuickAccessModel::load(const std::shared_ptr<LvDbStore>& store) {
    if (!store)
        return false;
    store_ = store;
    const auto tags = store->tag().snapshot();
    const auto groups = store->group().snapshot();
    const auto prefs = store->userPreference().value();
    const auto stats = store->statistics().snapshot();

    std::vector<QAActionPtr> recent;
    // The row keeps the whole stored text as its value, so execute() can tell which section it
    // came from. Entries that do not parse are left out of the rows but not removed from the
    // preference.
    for (const QString& text : store->localPreference().snapshot()->recentQuickAccess) {
        const auto entry = QARecentEntry::parse(text);
        if (!entry)
            continue;
        // Tags and groups are stored by id and shown under their current name: "2|t1" becomes
        // "Read" if tag t1 has that name now. If the id is gone, display becomes empty and the
        // entry gets no row.
        std::optional<QString> display = entry->value;
        if (entry->type == QASectionType::tag) {
            const auto it = std::find_if(tags->payload.begin(), tags->payload.end(),
                                         [&](const DbTag& t) { return t.id == entry->value; });
            display = it != tags->payload.end() ? std::optional(it->name) : std::nullopt;
        } else if (entry->type == QASectionType::group) {
            const auto it = groups->payload.constFind(entry->value);
            display = it != groups->payload.constEnd() ? std::optional(it->name) : std::nullopt;
        }
        if (display)
            recent.push_back(std::make_shared<QAAction>(text, *display));
    }

    // Every group but the root, by name.
    QStringList groupIDs, groupNames;
    for (auto it = groups->payload.constBegin(); it != groups->payload.constEnd(); ++it) {
        // Groups without a name are left out too. Id and name are appended together, because
        // sortedRows() pairs the two lists by index.
        if (it.key() == u"ap_rg_" || it->name.isEmpty())
            continue;
        groupIDs << it.key();
        groupNames << it->name;
    }
    std::vector<QAActionPtr> groupRows = sortedRows(groupIDs, groupNames);

    // Tags keep the order of the payload; unlike groups they are not sorted here.
    std::vector<QAActionPtr> tagRows;
    for (const DbTag& tag : tags->payload)
        tagRows.push_back(std::make_shared<QAAction>(tag.id, tag.name));

    // Each list stays empty when its sidebar preference is off or there are no preferences. The
    // empty section still enters allData_, and search() leaves it out.
    std::vector<QAActionPtr> authors, sources;
    if (prefs && prefs->sidebarShowAuthor())
        authors = namesUnder(*stats, DbItemAttributes::authors());
    if (prefs && prefs->sidebarShowSource())
        sources = namesUnder(*stats, DbItemAttributes::sources());

    // The order here is the order on screen, and addValues() continues it at the end.
    allData_ = {{QASectionType::recent, std::move(recent)},
                {QASectionType::group, std::move(groupRows)},
                {QASectionType::tag, std::move(tagRows)},
                {QASectionType::author, std::move(authors)},
                {QASectionType::source, std::move(sources)}};
    for (auto& section : allData_)
        number(section.values);
    return true;
}

// Appends without looking for existing keyword or item sections, so it may run only once after
// each load().
void QuickAccessModel::addValues(const QSet<QString>& keywords, const QSet<QString>& titles) {
    QASection keywordSection{QASectionType::keyword, sortedActions(keywords)};
    QASection itemSection{QASectionType::item, sortedActions(titles)};
    number(keywordSection.values);
    number(itemSection.values);
    allData_.push_back(std::move(keywordSection));
    allData_.push_back(std::move(itemSection));
}

void QuickAccessModel::search(const QString& query) {
    query_ = query;
    filteredData_.clear();
    // An empty query lists every section that has rows. Marks are cleared because the rows are
    // shared and may still carry those of the previous query. Copying the section copies pointers,
    // not rows.
    if (query.isEmpty()) {
        for (const QASection& section : allData_) {
            if (section.values.empty())
                continue;
            for (const auto& action : section.values)
                action->highlighted.clear();
            filteredData_.push_back(section);
        }
        return;
    }
    for (const QASection& section : allData_) {
        std::vector<QAActionPtr> found;
        for (const auto& action : section.values) {
            if (action->display.isEmpty())
                continue;
            // No result means the text does not match, and the row is left out.
            auto marked = highlighter_.highlight(action->display, query);
            if (!marked)
                continue;
            action->highlighted = std::move(marked->formats);
            action->searchScore = marked->score;
            found.push_back(action);
        }
        // Leaving out sections without a match means filteredData_ holds no empty section, which
        // bestSelection() relies on when it reads the first row.
        if (found.empty())
            continue;
        // Higher scores come first and ties follow naturalIndex: scores 5, 9, 5 at positions 0, 1,
        // 2 come out as positions 1, 0, 2.
        std::stable_sort(found.begin(), found.end(), [](const QAActionPtr& a, const QAActionPtr& b) {
            if (a->searchScore != b->searchScore)
                return a->searchScore > b->searchScore;
            return a->naturalIndex < b->naturalIndex;
        });
        number(found);
        filteredData_.push_back({section.id, std::move(found)});
    }
}

// Looks only at first rows, as a query sorts each section by score. The strict comparison keeps
// the earlier section on a tie: first rows scoring 4, 7, 7 select section 1. Testing best lets the
// first section count even with a score of 0.
std::optional<IndexPath> QuickAccessModel::bestSelection() const {
    std::optional<IndexPath> best;
    int bestScore = 0;
    for (size_t s = 0; s < filteredData_.size(); ++s) {
        const int score = filteredData_[s].values.front()->searchScore;
        if (!best || score > bestScore) {
            best = IndexPath{int(s), 0};
            bestScore = score;
        }
    }
    return best;
}

// Two sections with 3 and 1 rows take 2 * 28 + 4 * 25 = 156 pixels.
int QuickAccessModel::height() const {
    int total = 0;
    for (const QASection& section : filteredData_)
        total += headerHeight + int(section.values.size()) * itemHeight;
    return total;
}

// One section of 12 rows needs 328 pixels and fits; with 13 rows it needs 353 and is held at 334,
// so the list scrolls.
int QuickAccessModel::scrollHeight() const {
    return std::min(height(), maxListHeight);
}

// The path counts in filteredData_, so one taken before the latest search may be out of range; it
// is then refused.
bool QuickAccessModel::performAction(std::optional<IndexPath> path) {
    if (!path || path->section < 0 || path->section >= int(filteredData_.size()))
        return false;
    const QASection& section = filteredData_[path->section];
    if (path->item < 0 || path->item >= int(section.values.size()))
        return false;
    // Copied: running a row may change the lists.
    const QASectionType type = section.id;
    const QString value = section.values[path->item]->value;
    return execute(type, value);
}

bool QuickAccessModel::execute(QASectionType type, const QString& value) {
    // Runs the entry as the section it names, so the inner call records "2|t1" again and moves it
    // to the front instead of wrapping it in another entry. Each parse takes off two characters,
    // so the recursion ends.
    if (type == QASectionType::recent) {
        const auto entry = QARecentEntry::parse(value);
        return entry && execute(entry->type, entry->value);
    }
    auto store = store_.lock();
    if (!store || !store->database())
        return false;
    using Select = DocumentView::Select;
    switch (type) {
    case QASectionType::recent:
        return false;
    case QASectionType::tag: {
        // The id may come from an older load or a recent entry, so it is checked against the
        // current tags. Returning here also keeps a vanished tag from being recorded; groups are
        // treated the same way.
        const auto tags = store->tag().snapshot();
        if (std::none_of(tags->payload.begin(), tags->payload.end(),
                         [&](const DbTag& t) { return t.id == value; }))
            return false;
        store->setDocumentViewSelect(Select::tag(value));
        break;
    }
    case QASectionType::group:
        if (!store->group().snapshot()->payload.contains(value))
            return false;
        store->setDocumentViewSelect(Select::group(value));
        break;
    case QASectionType::author:
    case QASectionType::source: {
        // The name is entered under each key of the attribute, the same keys load() collected the
        // names from.
        Select::Filter filter;
        const auto& keys =
            type == QASectionType::author ? DbItemAttributes::authors() : DbItemAttributes::sources();
        for (const auto& key : keys)
            filter.insert(key, {value});
        store->setDocumentViewSelect(type == QASectionType::author ? Select::author(filter)
                                                                   : Select::source(filter));
        break;
    }
    case QASectionType::keyword: {
        // The keyword is selected only after the switch to all items has answered. The weak
        // pointer keeps the pending answer from holding the store, and a failed switch changes
        // nothing more.
        std::weak_ptr<LvDbStore> weak = store;
        // Answered on the main queue: the modules change there.
        oneshotSink(
            store->setDocumentViewSelect(Select::allItems()).receiveOn(dispatch::DispatchQueue::main()),
            [weak, value](const std::optional<Void>& done, const std::optional<AnyError>&) {
                auto store = weak.lock();
                if (!done || !store)
                    return;
                store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = true; });
                store->transientUIState().update(
                    [&](TransientUIState& s) { s.selectedKeywords = QSet<QString>{value}; });
            });
        break;
    }
    case QASectionType::item: {
        // Shift and the preference are read now, as the lookup answers later, when the key may be
        // up. Copying locate lets the answer arrive without touching this model.
        const bool shift = shiftHeld && shiftHeld();
        const bool forceShow = DevicePreference::shared().payload().showPreviewWhenQuickAccess();
        auto send = locate;
        oneshotSink(
            ops::itemID(store, value).receiveOn(dispatch::DispatchQueue::main()),
            [send, shift, forceShow](const std::optional<QString>& id, const std::optional<AnyError>& error) {
                if (!id) {
                    AppLog::error(QStringLiteral("[QuickAccess] Failed to get item: ") +
                                  (error ? error->description() : QString()));
                    return;
                }
                auto request = std::make_shared<LibraryActions::LocateItemRequest>();
                request->itemID = *id;
                if (shift)
                    request->showAssetByID = QString();
                request->forceShowAsset = forceShow;
                if (send)
                    send(request);
            });
        break;
    }
    }
    // Keyword and item rows may still be waiting for their answers here, so true means started,
    // and an item that is not found later stays recorded.
    record(type, value);
    return true;
}

// Writes only the stored preference; the recent section in allData_ changes with the next load().
void QuickAccessModel::record(QASectionType type, const QString& value) {
    auto store = store_.lock();
    if (!store)
        return;
    const QString entry = QARecentEntry::text(type, value);
    store->localPreference().update(
        [&](LocalPreference& p) { p.recentQuickAccess = QARecentEntry::pushed(p.recentQuickAccess, entry); });
}

} // namespace lv
