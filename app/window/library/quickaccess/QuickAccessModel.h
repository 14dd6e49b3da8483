#pragma once

#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/cocoa/StringHighlighter.h"
#include "app/window/library/LibraryActions.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LvDbStore;

// The palette's sections; the numbers are written into the stored recent
// entries and must not change.
enum class QASectionType { recent = 0, group = 1, tag = 2, author = 3, source = 4, keyword = 5, item = 6 };

// One row. The same object sits in the full and in the filtered list, so a
// search renumbers both.
struct QAAction {
    QAAction(QString v, QString d) : value(std::move(v)), display(std::move(d)) {}
    QString value;
    QString display;
    QList<QTextLayout::FormatRange> highlighted; // over display
    int searchScore = 0;
    int naturalIndex = 0;
};
using QAActionPtr = std::shared_ptr<QAAction>;

struct QASection {
    QASectionType id;
    std::vector<QAActionPtr> values;
};

// "<digit>|<value>": the section of a chosen row and what it acted on.
struct QARecentEntry {
    QASectionType type;
    QString value;
    static std::optional<QARecentEntry> parse(const QString& text);
    static QString text(QASectionType type, const QString& value);
    // The entry first, the stored list after it without its equal, at most 5.
    static QStringList pushed(const QStringList& stored, const QString& entry);
};

QString titleKey(QASectionType type);

// The palette without its window: the sections of a library, the search that
// filters, ranks and marks them, the selection a search makes, the list's
// height, and what a chosen row does. Main thread only.
class QuickAccessModel {
public:
    static constexpr int headerHeight = 28;
    static constexpr int itemHeight = 25;
    static constexpr int maxListHeight = 334;
    static constexpr int barHeight = 46;
    static constexpr int maxRecent = 5;

    QuickAccessModel();

    // Builds the sections the store holds now (recent to source); false
    // without a store. Keywords and titles come later through addValues().
    bool load(const std::shared_ptr<LvDbStore>& store);
    // Appends the keyword and item sections, sorted.
    void addValues(const QSet<QString>& keywords, const QSet<QString>& titles);

    // Filters allData() by the query into filteredData() and picks the row to select.
    void search(const QString& query);
    const std::vector<QASection>& allData() const { return allData_; }
    const std::vector<QASection>& filteredData() const { return filteredData_; }
    // Item 0 of the section whose first row scores best; none for an empty list.
    std::optional<IndexPath> bestSelection() const;
    const QString& query() const { return query_; }

    // Headers and rows of the filtered list; the list area shows at most maxListHeight.
    int height() const;
    int scrollHeight() const;

    // Runs a row: changes the library window's navigation or locates an item,
    // and records the row as the newest recent entry. False when nothing ran.
    bool execute(QASectionType type, const QString& value);
    bool performAction(std::optional<IndexPath> path);

    // Where an item row's locate request goes (the library window).
    std::function<void(std::shared_ptr<LibraryActions::LocateItemRequest>)> locate;
    // Whether Shift is held when an item row runs.
    std::function<bool()> shiftHeld;

    StringHighlighter& highlighter() { return highlighter_; }

private:
    void record(QASectionType type, const QString& value);
    static std::vector<QAActionPtr> sortedActions(const QSet<QString>& values);
    static void number(std::vector<QAActionPtr>& actions);

    std::weak_ptr<LvDbStore> store_;
    std::vector<QASection> allData_;
    std::vector<QASection> filteredData_;
    QString query_;
    StringHighlighter highlighter_;
};

} // namespace lv
