/*
 * Builds the widget tree of each preferences tab: PrefPanes::make picks a builder by tab, and the
 * builders here stack rows and titled sections in a vertical layout. Library tabs hand the store
 * to their checkbox rows, while the application tabs mostly pass an empty one. The pattern row and
 * the delete-all confirmation are plugged in through static function slots. Both are looked up
 * while a pane is being built, so they must be set before that. Panes are returned without a
 * parent, for the caller to place and own.
 */
#include "app/preferences/PrefPanes.h"

#include "app/preferences/PrefCitationStyle.h"
#include "app/preferences/PrefExportation.h"
#include "app/preferences/PrefIntegration.h"
#include "app/preferences/PrefNote.h"
#include "app/preferences/PreferenceRows.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace lv {

namespace {

// Adds one checkbox row for each key the catalogue lists under this tab and section, in the
// catalogue's order.
void addRows(QVBoxLayout* body, PrefTab tab, const QString& section,
             const std::shared_ptr<LvDbStore>& store) {
    for (const auto& row : PreferenceRowCatalogue::rows(tab, section))
        body->addWidget(makeCheckBoxRow(row, store));
}

QLabel* makeText(const QString& key, int bottom = 0) {
    auto* text = new QLabel(localizedString(key));
    text->setObjectName(key);
    text->setWordWrap(true);
    text->setContentsMargins(0, 0, 0, bottom);
    return text;
}

// The member pointer names the colour setting the well works on. The left margin of 18 sets the
// row in beneath the checkbox it goes with.
QWidget* makeColorRow(const QString& key, std::optional<QString> DevicePayload::*keyPath) {
    auto* row = new QWidget;
    row->setObjectName(key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 0, 0, 0);
    layout->addWidget(new QLabel(localizedString(key)));
    layout->addWidget(new ColorWell(keyPath));
    layout->addStretch(1);
    return row;
}

QWidget* appInterface(const std::shared_ptr<LvDbStore>& store) {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    const auto tab = PrefTab::appInterface;
    addRows(addSection(layout, QStringLiteral("pref.section.title.interface.app")), tab,
            QStringLiteral("app"), {});
    auto* table = addSection(layout, QStringLiteral("pref.section.title.interface.table"));
    auto box = [&](const char* key) { table->addWidget(makeCheckBoxRow(QString::fromLatin1(key), {})); };
    box("pref.interface.table.alternateRow");
    table->addWidget(makeColorRow(QStringLiteral("pref.interface.table.rowColor"),
                                  &DevicePayload::tableAlternateRowColor));
    box("pref.interface.table.columnBorder");
    box("pref.interface.table.rowBorder");
    table->addWidget(
        makeColorRow(QStringLiteral("pref.interface.table.borderColor"), &DevicePayload::tableBorderColor));
    // The one checkbox row of this pane that is given the store; the others get an empty one.
    table->addWidget(makeCheckBoxRow(QStringLiteral("pref.interface.table.yearOnly"), store));
    table->addWidget(
        new NumberRow(QStringLiteral("pref.interface.table.fontSize"), &DevicePayload::tableRowFontSize));
    auto* height =
        new NumberRow(QStringLiteral("pref.interface.table.rowHeight"), &DevicePayload::tableRowHeight);
    // Changes the margins of NumberRow's own layout, so it relies on NumberRow having set one. The
    // 18 matches the indent of the colour rows.
    height->layout()->setContentsMargins(18, 0, 0, 2);
    table->addWidget(height);
    auto* preview = addSection(layout, QStringLiteral("pref.section.title.interface.preview"));
    addRows(preview, tab, QStringLiteral("preview"), {});
    preview->addWidget(makeHintLine(QStringLiteral("pref.interface.table.QLPreviewHint")));
    addRows(addSection(layout, QStringLiteral("pref.section.title.interface.import")), tab,
            QStringLiteral("import"), {});
    layout->addStretch(1);
    return pane;
}

QWidget* libInterface(const std::shared_ptr<LvDbStore>& store) {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    const auto tab = PrefTab::libInterface;
    layout->addWidget(makeSectionTitle(QStringLiteral("pref.section.title.interface.counter")));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(100);
    columns->setContentsMargins(20, 0, 20, 20);
    // Each side is a catalogue section of its own. The stretch at the end of a column keeps the
    // shorter one's rows at the top instead of spreading them out.
    for (const char* side : {"counter.left", "counter.right"}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(5);
        addRows(column, tab, QString::fromLatin1(side), store);
        column->addStretch(1);
        columns->addLayout(column);
    }
    columns->addStretch(1);
    layout->addLayout(columns);
    addRows(addSection(layout, QStringLiteral("pref.section.title.interface.view")), tab,
            QStringLiteral("view"), store);
    addRows(addSection(layout, QStringLiteral("pref.section.title.interface.other")), tab,
            QStringLiteral("other"), store);
    layout->addStretch(1);
    return pane;
}

QWidget* appSpotlight() {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    layout->setSpacing(5);
    addRows(layout, PrefTab::appSpotlight, {}, {});
    auto* title = makeSectionTitle(QStringLiteral("pref.spotlight.deleteAllHint"));
    title->setWordWrap(true);
    title->setContentsMargins(0, 20, 0, 10);
    layout->addWidget(title);
    auto* button = new QPushButton(localizedString(QStringLiteral("pref.spotlight.deleteAll")));
    button->setObjectName(QStringLiteral("pref.spotlight.deleteAll"));
    // Read once here: a confirmation installed after the pane is made does not enable the button.
    button->setEnabled(bool(PrefPanes::deleteAllConfirmation()));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 20);
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
    QObject::connect(button, &QPushButton::clicked, pane, [pane] {
        // Looked up again on each click, because the slot can be reassigned or emptied while the
        // pane is open, and calling an empty std::function throws.
        const auto& confirm = PrefPanes::deleteAllConfirmation();
        if (!confirm)
            return;
        auto* alert = new QMessageBox(pane);
        // The alert is on the heap and deletes itself when closed, so it can outlive this handler
        // if the confirmation returns while it is still open.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setText(localizedString(QStringLiteral("pref.spotlight.deleteAllDialog")));
        // Has to be the first button added, as the confirmation acts on the first one. The true
        // passed below leaves adding Cancel to the confirmation.
        alert->addButton(localizedString(QStringLiteral("pref.spotlight.deleteAll")),
                         QMessageBox::AcceptRole);
        confirm(alert, true, pane);
    });
    layout->addStretch(1);
    return pane;
}

QWidget* librarySpotlight(const std::shared_ptr<LvDbStore>& store) {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    layout->setSpacing(5);
    const auto tab = PrefTab::spotlight;
    auto* enabled = makeCheckBoxRow(QStringLiteral("pref.spotlight.enabled"), store);
    layout->addWidget(enabled);
    // What shows only while the library is indexed at all.
    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("spotlightDetails"));
    auto* inner = new QVBoxLayout(details);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(5);
    inner->addWidget(makeCheckBoxRow(QStringLiteral("pref.spotlight.notes"), store));
    auto* hint = makeHintLine(QStringLiteral("pref.spotlight.indexingHint"));
    // A hidden widget normally gives up its space; keeping it stops the rows below from jumping as
    // the hint comes and goes.
    QSizePolicy keepPlace = hint->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    hint->setSizePolicy(keepPlace);
    hint->setVisible(false);
    inner->addWidget(hint);
    inner->addWidget(makeText(QStringLiteral("pref.spotlight.afterResult")));
    auto* results = new QVBoxLayout;
    results->setSpacing(5);
    results->setContentsMargins(20, 0, 20, 20);
    addRows(results, tab, QStringLiteral("result"), store);
    inner->addLayout(results);
    layout->addWidget(details);
    // toggled fires only on a change, so the first state is set by hand. This comes after details
    // has joined the layout: showing a widget that has no parent would open it as a window.
    details->setVisible(enabled->isChecked());
    QObject::connect(enabled, &QCheckBox::toggled, details, &QWidget::setVisible);
    // Shown while this library is the one being indexed.
    const QString uuid = store && store->database() ? store->database()->uuid() : QString();
    // The queued call below can arrive after the hint is deleted; the QPointer is null by then.
    QPointer<QLabel> guard(hint);
    new storedstate::Link(
        hint, SpotlightManager::shared().indexingDatabase().sink([guard, uuid](const QString& id) {
            // Posts the change to the application object, so the hint is touched from that
            // object's thread and event loop, whichever thread sent the id. The match is worked
            // out before posting. A pane whose uuid is empty never shows the hint, even when the
            // id is empty too.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, on = !uuid.isEmpty() && id == uuid] {
                    if (guard)
                        guard->setVisible(on);
                },
                Qt::QueuedConnection);
        }));
    layout->addStretch(1);
    return pane;
}

QWidget* importation(const std::shared_ptr<LvDbStore>& store) {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    auto* body = addSection(layout, QStringLiteral("pref.section.title.import.rename"), 0);
    addRows(body, PrefTab::importation, QStringLiteral("rename"), store);
    auto* hint = makeHintLine(QStringLiteral("pref.import.autorename.hint"));
    hint->setContentsMargins(18, 0, 0, 15);
    body->addWidget(hint);
    body->addWidget(makeText(QStringLiteral("pref.import.asset.rule"), 5));
    // The suffix is handed on for the row's example, as this rule names files; the cite-key pane
    // passes none.
    body->addWidget(PrefPanes::patternRow(libraryPreferenceBinding(store, &UserPreference::assetRenameRule,
                                                                   &UserPreference::setAssetRenameRule),
                                          QStringLiteral(".pdf")));
    layout->addStretch(1);
    return pane;
}

QWidget* citationKey(const std::shared_ptr<LvDbStore>& store) {
    auto* pane = new QWidget;
    auto* layout = makePaneLayout(pane);
    // Pairs each checkbox key with the key of the hint shown under it; the order here is the order
    // on screen.
    const QList<std::pair<const char*, const char*>> toggles{
        {"pref.citekey.posftfix", "pref.citekey.postfix.hint"},
        {"pref.citekey.fixed", "pref.citekey.fixed.hint"}};
    for (const auto& [key, hintKey] : toggles) {
        layout->addWidget(makeCheckBoxRow(QString::fromLatin1(key), store));
        auto* hint = makeHintLine(QString::fromLatin1(hintKey));
        hint->setContentsMargins(18, 0, 0, 25);
        layout->addWidget(hint);
    }
    layout->addWidget(makeText(QStringLiteral("pref.citekey.rule"), 5));
    layout->addWidget(PrefPanes::patternRow(
        libraryPreferenceBinding(store, &UserPreference::citeKeyFormat, &UserPreference::setCiteKeyFormat),
        std::nullopt));
    layout->addStretch(1);
    return pane;
}

} // namespace

QWidget* PrefPanes::make(PrefTab tab, const std::shared_ptr<LvDbStore>& store) {
    // There is no default case, so a compiler can warn when a new PrefTab value is not handled.
    switch (tab) {
    case PrefTab::appInterface:
        return appInterface(store);
    case PrefTab::libInterface:
        return libInterface(store);
    case PrefTab::appSpotlight:
        return appSpotlight();
    case PrefTab::spotlight:
        return librarySpotlight(store);
    case PrefTab::importation:
        return importation(store);
    case PrefTab::citationKey:
        return citationKey(store);
    case PrefTab::note:
        return new PrefNote(store);
    case PrefTab::integration:
        return new PrefIntegration;
    case PrefTab::citationStyle:
        return new PrefCitationStyle;
    case PrefTab::exportation:
        return new PrefExportation(store);
    }
    // Reached only by a value outside the cases above; the caller then gets null.
    return nullptr;
}

// An unset factory and a factory that returns null both end in the disabled field.
QWidget* PrefPanes::patternRow(Binding<QString> rule, std::optional<QString> suffix) {
    QWidget* row = nullptr;
    // The factory gets no parent; the holder's layout adopts the row further down.
    if (const auto& factory = PrefPanes::patternRowFactory())
        row = factory(rule, suffix, nullptr);
    if (!row) {
        // Shows the rule as it is at this moment and does not follow later changes.
        auto* field = new QLineEdit(rule.get());
        field->setEnabled(false);
        row = field;
    }
    row->setObjectName(QStringLiteral("patternRow"));
    // The holder carries the indent, so the margins of a row made by the factory are left alone.
    // The name patternRow is on the row inside, not on the holder.
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(18, 0, 0, 0);
    layout->addWidget(row);
    return holder;
}

// One slot for the whole program, made empty on first use and handed out by reference so that it
// can be assigned. Being local to the function, it is ready even when a static initializer
// elsewhere asks for it early.
PrefPanes::PatternRowFactory& PrefPanes::patternRowFactory() {
    static PatternRowFactory factory;
    return factory;
}

// Starts empty, so a caller has to test it before calling.
std::function<void()>& PrefPanes::viewUserManual() {
    static std::function<void()> open;
    return open;
}

// A new value takes effect at the next click, but the button of a pane already built stays enabled
// or disabled as it was.
PrefPanes::DeleteAllConfirmation& PrefPanes::deleteAllConfirmation() {
    static DeleteAllConfirmation confirm;
    return confirm;
}

} // namespace lv
