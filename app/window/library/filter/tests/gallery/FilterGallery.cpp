// A window with a filter list and the filter bar over an owner kept in memory,
// for driving with xdotool: every wish the list or the bar reports is printed
// on one line (SELECT, RENAME, DELETE, TEXT, DAY), and the places of the
// controls are printed once shown (ROW, BUTTON, FIELD).
#include "app/component/declarative/CustomList.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/themes/InterfaceThemes.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/window/library/filter/FilterList.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/store/StoredState.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using namespace lv;

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe is buffered in blocks, so without the flush a driving script would wait for
    // lines that had already been printed.
    std::fflush(stdout);
}

// Values are sorted within a key and then the parts as a whole, so the same selection gives the
// same line whatever order the containers iterate in. Wu and Lee under one key print as Lee,Wu.
// Keys without values are left out, and an empty selection gives an empty string.
QString describe(const FilterList::Selection& selection) {
    QStringList parts;
    for (auto it = selection.cbegin(); it != selection.cend(); ++it) {
        QStringList values(it->begin(), it->end());
        std::sort(values.begin(), values.end());
        if (!values.isEmpty())
            parts << it.key().rawValue + "=" + values.join(",");
    }
    std::sort(parts.begin(), parts.end());
    return parts.join(" ");
}

// What the item views would be: the values, the selection, and the writes.
struct Owner {
    std::vector<FilterList::Section> data{{DbDocKeyConst::itemAuthor0, "Authors", {"Lee", "Smith", "Wu"}},
                                          {DbDocKeyConst::itemContainer, "Sources", {"Cell", "Nature"}}};
    FilterList::Selection selection;
    // Null until main has built the list, which itself needs a provider first. The callbacks use
    // it only from a later turn of the event loop, when it has been set.
    CustomList<FilterList::DataProvider>* list = nullptr;

    FilterList::DataProvider provider() {
        FilterList::DataProvider p;
        p.data = data;
        p.selection = selection;
        p.selectValues = [this](const FilterList::Selection& s) {
            // Stored before publishing, so the list gets back the selection it has just reported
            // and has nothing new to report.
            selection = s;
            say("SELECT " + describe(s));
            publishLater();
        };
        p.editValue = [this](const DbDocKeyConst& key, const QString& to, const QString& from,
                             std::function<void(bool)> done) {
            say("RENAME " + key.rawValue + " " + to + " " + from);
            // Only the section with the given key is touched, so the same text under the other key
            // keeps its name.
            for (auto& section : data)
                if (section.id == key)
                    std::replace(section.values.begin(), section.values.end(), from, to);
            done(true);
            publishLater();
        };
        p.deleteValues = [this](const FilterList::Selection& s) {
            say("DELETE " + describe(s));
            // The stored selection is left as it is. When a deleted value was selected, the next
            // update finds it missing and the list reports the reduced selection, so a SELECT line
            // follows the DELETE line.
            for (auto& section : data)
                for (const QString& v : s.value(section.id))
                    section.values.removeAll(v);
            publishLater();
        };
        return p;
    }
    // As a store would: the new values arrive on a later turn.
    void publishLater() {
        // A direct update would replace the provider while one of its own callbacks is still
        // running. The provider is built when the timer fires, so it carries the latest data even
        // if several wishes came in one turn.
        QTimer::singleShot(0, [this] { list->update(provider()); });
    }
};

class TransientStore final : public Store {
public:
    TransientStore() { attachModules({state}); }
    const std::shared_ptr<Module<TransientUIState>> state = Module<TransientUIState>::make({});
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool dark = app.arguments().contains("--dark");
    lv::setupInterfaceThemes(nullptr);
    // Set before any widget is built, because the list's background below is read from the theme
    // once and copied into a palette.
    lv::UIThemeManager::shared().setAppearance(dark ? lv::UIThemeManager::Appearance::dark
                                                    : lv::UIThemeManager::Appearance::light);
    TransientStore store;
    Owner owner;

    // Declared after the store and the owner, so it is destroyed before them and takes the bar and
    // the list with it; both refer back to those objects.
    QWidget window;
    window.setWindowTitle("Filter Gallery");
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new ItemTableFilterbar(*store.state);
    column->addWidget(bar);
    auto* list = new CustomList<FilterList::DataProvider>(
        owner.provider(), [] { return new FilterList::EmptyContent("No Keywords"); });
    owner.list = list;
    auto* row = new QHBoxLayout();
    row->addWidget(list);
    row->addStretch(1);
    list->setFixedWidth(220);
    list->setAutoFillBackground(true);
    QPalette listColours = list->palette();
    listColours.setColor(QPalette::Window, lv::theme().library().filterList.background);
    list->setPalette(listColours);
    // Adding the row to the window's layout is also what makes the window the parent of the list.
    column->addLayout(row, 1);
    window.resize(620, 360);
    window.setAutoFillBackground(true);

    // Listens to the stored text and not to the field, so a line appears for each stored change
    // and shows the trimmed text, not each key.
    StoredState<TransientUIState, QString>::readOnly(
        &window, *store.state, [](const TransientUIState& s) { return s.tableTextFilter; },
        [](const QString& text) { say("TEXT " + text); });
    StoredState<TransientUIState, std::optional<double>>::readOnly(
        &window, *store.state, [](const TransientUIState& s) { return s.tableDayFilter; },
        [](const std::optional<double>& day) {
            // Fixed notation keeps large spans readable for a script: 2592000 prints in full,
            // where the default format would give 2.592e+06.
            say("DAY " + (day ? QString::number(*day, 'f', 0) : "none"));
        });

    window.show();
    // The delay lets the window be placed and laid out before screen positions are read. They are
    // printed once, so after a deletion the rows below it no longer match their printed places.
    QTimer::singleShot(500, [&] {
        auto& c = list->coordinator();
        auto* view = c.collectionView();
        for (int s = 0; s < c.dataSource()->numberOfSections(); ++s)
            for (int i = 0; i < c.dataSource()->numberOfItems(s); ++i) {
                // visualRect is relative to the viewport, so the mapping has to start there and
                // not from the view, whose frame would shift the point.
                const QPoint at = view->viewport()->mapToGlobal(
                    view->visualRect(c.dataSource()->indexFor({s, i})).center());
                say(QString("ROW %1 %2 %3 %4").arg(s).arg(i).arg(at.x()).arg(at.y()));
            }
        for (int i = 0; i < 3; ++i) {
            const QPoint at = bar->button(i)->mapToGlobal(bar->button(i)->rect().center());
            say(QString("BUTTON %1 %2 %3").arg(i).arg(at.x()).arg(at.y()));
        }
        const QPoint field = bar->textField()->mapToGlobal(bar->textField()->rect().center());
        say(QString("FIELD %1 %2").arg(field.x()).arg(field.y()));
    });
    return app.exec();
}
