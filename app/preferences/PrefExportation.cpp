/*
 * Builds the export settings of a library and keeps them in step with its stored preferences.
 * Edits go the long way round: an action reads the current rules, writes a changed list through a
 * preference binding, and the change notice queues refresh(). That compares the stored values with
 * what is shown and replaces the fast-copy button or rule blocks where they differ. The style
 * catalogue is a second source: when it turns empty or non-empty, the add button and all blocks
 * follow. Without a store or a snapshot the rules read as an empty list.
 */
#include "app/preferences/PrefExportation.h"

#include "app/preferences/CiteRuleBlock.h"
#include "app/preferences/JabrefRule.h"
#include "app/preferences/PrefPanes.h"
#include "app/preferences/PreferenceBindings.h"
#include "app/preferences/PreferenceRows.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"
#include "lib/text/citation/CSLManager.h"
#include "lib/util/DateHelpers.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace lv {

namespace prefexport {

std::vector<FastCopyButton::Item> fastCopyItems(const QList<CitationStyleRule>& rules) {
    std::vector<FastCopyButton::Item> items{
        {ExportationID::bibLatex(), QStringLiteral("BibLatex")},
        {ExportationID::bibtex(), QStringLiteral("Bibtex")},
        {ExportationID::cslJson(), QStringLiteral("CSL JSON")},
        {ExportationID::ris(), QStringLiteral("RIS")},
        {std::nullopt, QString()},
    };
    for (const CitationStyleRule& rule : rules)
        items.push_back({rule.id(), rule.name()});
    return items;
}

// Candidates are compared in their finished form, since the stored ids went through
// fromCiteStyleRuleID() too. With rules "#1700000000" and "#1700000001" and now = 1700000000, the
// result is "#1700000002".
ExportationID newRuleID(const QList<CitationStyleRule>& rules, qint64 now) {
    QSet<QString> taken;
    for (const CitationStyleRule& rule : rules)
        taken.insert(rule.id().id());
    qint64 number = now;
    while (taken.contains(ExportationID::fromCiteStyleRuleID(QString::number(number)).id()))
        ++number;
    return ExportationID::fromCiteStyleRuleID(QString::number(number));
}

QList<CitationStyleRule> withRuleAdded(QList<CitationStyleRule> rules, const QList<CSLStyle>& styles,
                                       qint64 now) {
    if (styles.isEmpty())
        return rules;
    // The name may repeat among rules; the id is what tells them apart.
    rules.append(CitationStyleRule(newRuleID(rules, now), QStringLiteral("New Rule"),
                                   CitationStyleRule::Format::text, QString(),
                                   {CitationStyleRule::Style(std::nullopt, styles.first().id)}));
    return rules;
}

// Asked both when blocks are built, to decide whether they get a remove action, and again in
// removeRule() before the list is changed.
bool ruleRemovable(const QList<CitationStyleRule>& rules) {
    return rules.size() >= 2;
}

QString multiMarkdownPrefixRule() {
    // The stored text is \[#[auth]:[year]\]: with a trailing space. The escaped outer brackets
    // stand for themselves, while [auth] and [year] are fields of the pattern.
    return QStringLiteral("\\[#[auth]:[year]\\]: ");
}

// The format is pasted in as it is now: "[auth][year]" gives \[#[auth][year]\]: and a trailing
// space. A later change of the cite key format does not alter a prefix already stored.
QString citeKeyPrefixRule(const QString& citeKeyFormat) {
    return QStringLiteral("\\[#") + citeKeyFormat + QStringLiteral("\\]: ");
}

QString sampleReference() {
    return QStringLiteral("Luk\u00e1\u010d, M. et al. (2015) \u201cBrushables: Example based Edge-aware "
                          "Directional Texture Painting\u201d");
}

} // namespace prefexport

namespace {

// The pane's hints are dimmed like the hint lines, without their insets.
QLabel* makeHint(const QString& key) {
    auto* hint = makeHintLine(key);
    hint->setContentsMargins(0, 0, 0, 0);
    return hint;
}

// The key serves twice, for the localized text and as the object name by which the button can be
// found.
QPushButton* makeButton(const QString& key) {
    auto* button = new QPushButton(localizedString(key));
    button->setObjectName(key);
    return button;
}

} // namespace

PrefExportation::PrefExportation(std::shared_ptr<LvDbStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    auto* layout = makePaneLayout(this);
    addSection(layout, QStringLiteral("pref.section.title.export"))
        ->addWidget(makeCheckBoxRow(QStringLiteral("pref.export.jourAbbr"), store_));
    auto* share = addSection(layout, QStringLiteral("pref.section.title.export.share"));
    share->addWidget(makeCheckBoxRow(QStringLiteral("pref.export.includeMeta"), store_));
    share->addWidget(makeCheckBoxRow(QStringLiteral("pref.export.includeNotes"), store_));

    auto* fastCopy = addSection(layout, QStringLiteral("pref.section.title.export.fastcopy"));
    // Holds just the label and a stretch at first. rebuildFastCopy() puts the button between them
    // at index 1, so the order of these two matters.
    fastCopyRow_ = new QHBoxLayout;
    fastCopyRow_->setSpacing(5);
    fastCopyRow_->addWidget(new QLabel(localizedString(QStringLiteral("pref.export.fastcopy"))));
    fastCopyRow_->addStretch(1);
    fastCopy->addLayout(fastCopyRow_);
    fastCopy->addWidget(makeHint(QStringLiteral("pref.export.fastcopy.hint")));

    auto* prefix = addSection(layout, QStringLiteral("pref.section.title.export.mdRule"), 10);
    prefix->addWidget(makeHint(QStringLiteral("pref.export.mdRule.hint")));
    prefixRow_ =
        PrefPanes::patternRow(libraryPreferenceBinding(store_, &UserPreference::citeMarkdownPrefixRule,
                                                       &UserPreference::setCiteMarkdownPrefixRule),
                              prefexport::sampleReference());
    prefixRow_->layout()->setContentsMargins(0, 0, 0, 0);
    prefix->addWidget(prefixRow_);
    auto* presets = new QHBoxLayout;
    presets->setSpacing(0);
    auto* presetsLabel = new QLabel(localizedString(QStringLiteral("pref.export.mdRule.rule")));
    presets->addWidget(presetsLabel, 0, Qt::AlignTop);
    auto* buttons = new QVBoxLayout;
    auto* firstTwo = new QHBoxLayout;
    auto* defaultPreset = makeButton(QStringLiteral("pref.export.mdRule.rule.default"));
    auto* multiPreset = makeButton(QStringLiteral("pref.export.mdRule.rule.multimd"));
    auto* citeKeyPreset = makeButton(QStringLiteral("pref.export.mdRule.rule.citekey"));
    firstTwo->addWidget(defaultPreset);
    firstTwo->addWidget(multiPreset);
    firstTwo->addStretch(1);
    buttons->addLayout(firstTwo);
    buttons->addWidget(citeKeyPreset, 0, Qt::AlignLeft);
    presets->addLayout(buttons, 1);
    prefix->addLayout(presets);
    connect(defaultPreset, &QPushButton::clicked, this,
            [this] { applyPrefixRule(UserPreference::defaultCiteMdPrefixRule); });
    connect(multiPreset, &QPushButton::clicked, this,
            [this] { applyPrefixRule(prefexport::multiMarkdownPrefixRule()); });
    // Unlike the other two presets this one depends on the library, so its text is made at the
    // click from the cite key format then in force.
    connect(citeKeyPreset, &QPushButton::clicked, this, &PrefExportation::applyCiteKeyPrefixRule);

    // The rules' header, with the add icon while there is a style to start from.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 10);
    header->addWidget(makeSectionTitle(QStringLiteral("pref.section.title.export.styleRule")));
    // Starts without an icon, which the catalogue callback below uses to recognise its first run.
    addButton_ = new QToolButton;
    addButton_->setObjectName(QStringLiteral("ruleAdd"));
    addButton_->setAutoRaise(true);
    addButton_->setIconSize(QSize(16, 16));
    addButton_->setFixedSize(20, 20);
    addButton_->setToolTip(localizedString(QStringLiteral("ui.add")));
    connect(addButton_, &QToolButton::clicked, this, &PrefExportation::addRule);
    header->addWidget(addButton_);
    header->addStretch(1);
    layout->addLayout(header);
    ruleList_ = new QVBoxLayout;
    ruleList_->setContentsMargins(20, 0, 0, 0);
    layout->addLayout(ruleList_);
    layout->addStretch(1);

    QPointer<PrefExportation> guard(this);
    // Subscribes after the button and the rule list exist, because the callback uses both.
    stylesToken_ = CSLManager::shared().subscribe([guard](const QList<CSLStyle>& styles) {
        if (!guard)
            return;
        const bool available = !styles.isEmpty();
        // Nothing to do while availability stays the same. The icon test lets the first run
        // through even when the catalogue is empty and the flag already holds its initial false;
        // otherwise the button would stay visible without an icon.
        if (available == guard->stylesAvailable_ && guard->addButton_->icon().isNull() == false)
            return;
        guard->stylesAvailable_ = available;
        guard->addButton_->setIcon(citerule::icon("ui_add", guard));
        // `all` is true because the rules themselves have not changed, so a comparison would keep
        // blocks built with the old availability.
        guard->addButton_->setVisible(available);
        // The entries' add icons follow the catalogue too.
        guard->rebuildBlocks(guard->rules(), true);
    });
    if (store_) {
        new storedstate::Link(this, store_->userPreference().didChange().sink([guard](const Void&) {
            if (!guard)
                return;
            // Queued, so the refresh runs from the event loop and not inside the write that caused
            // it. That write may come from a block's own handler, and refresh() may replace that
            // very block.
            QMetaObject::invokeMethod(
                guard,
                [guard] {
                    if (guard)
                        guard->refresh();
                },
                Qt::QueuedConnection);
        }));
    }
    // The first call creates the fast-copy button; until then fastCopy_ is null.
    refresh();
}

PrefExportation::~PrefExportation() {
    CSLManager::shared().unsubscribe(stylesToken_);
}

QList<CitationStyleRule> PrefExportation::rules() const {
    const auto prefs = store_ ? *store_->userPreference().snapshot() : nullptr;
    return prefs ? prefs->citeStyleRules() : QList<CitationStyleRule>();
}

void PrefExportation::writeRules(const QList<CitationStyleRule>& rules) {
    libraryPreferenceBinding(store_, &UserPreference::citeStyleRules, &UserPreference::setCiteStyleRules)
        .set(rules);
}

// Starts from the stored rules, not from those the blocks show. The new block appears through the
// change notice and refresh().
void PrefExportation::addRule() {
    writeRules(prefexport::withRuleAdded(rules(), CSLManager::shared().styles(),
                                         utcTimestamp(QDateTime::currentDateTimeUtc())));
}

void PrefExportation::removeRule(int index) {
    auto list = rules();
    // The index was fixed when the block was built, so it is checked against the list as stored
    // now. The last rule is kept here too, whoever calls.
    if (index < 0 || index >= list.size() || !prefexport::ruleRemovable(list))
        return;
    list.removeAt(index);
    writeRules(list);
}

// Replaces the rule by position, not by id; an index outside the stored list is ignored.
void PrefExportation::updateRule(const CitationStyleRule& rule, int index) {
    auto list = rules();
    if (index < 0 || index >= list.size())
        return;
    list[index] = rule;
    writeRules(list);
}

void PrefExportation::applyPrefixRule(const QString& rule) {
    libraryPreferenceBinding(store_, &UserPreference::citeMarkdownPrefixRule,
                             &UserPreference::setCiteMarkdownPrefixRule)
        .set(rule);
    // Updates the prefix row at once instead of waiting for the queued refresh.
    refresh();
}

void PrefExportation::applyCiteKeyPrefixRule() {
    const auto prefs = store_ ? *store_->userPreference().snapshot() : nullptr;
    if (prefs)
        applyPrefixRule(prefexport::citeKeyPrefixRule(prefs->citeKeyFormat()));
}

void PrefExportation::refresh() {
    const auto prefs = store_ ? *store_->userPreference().snapshot() : nullptr;
    const QList<CitationStyleRule> list = prefs ? prefs->citeStyleRules() : QList<CitationStyleRule>();
    // Must come before the update below, since it is what makes sure that fastCopy_ exists.
    rebuildFastCopy(list);
    if (prefs)
        fastCopy_->update(prefs->fastCopy());
    // The row is built elsewhere and known here as a plain widget, so its pattern editor is looked
    // up by type and told to reload.
    if (auto* rule = prefixRow_->findChild<JabrefRule*>())
        rule->update();
    // An unrelated preference change ends here, leaving the blocks and any half-typed name
    // untouched.
    if (list != blockRules_ || prefexport::ruleRemovable(list) != blocksRemovable_)
        rebuildBlocks(list, false);
}

void PrefExportation::rebuildFastCopy(const QList<CitationStyleRule>& rules) {
    auto items = prefexport::fastCopyItems(rules);
    // A flat list of id and title pairs stands for the menu; the separator adds two empty strings.
    // One rule makes six items and so twelve strings, and renaming that rule changes the last,
    // which triggers a rebuild.
    QStringList shown;
    for (const auto& item : items)
        shown << (item.id ? item.id->id() : QString()) << item.title;
    // The selection is not part of the comparison; refresh() sets it on the button that stays.
    if (fastCopy_ && shown == fastCopyShown_)
        return;
    fastCopyShown_ = shown;
    const auto prefs = store_ ? *store_->userPreference().snapshot() : nullptr;
    // The callback holds the store weakly, so the button by itself does not keep the library's
    // store alive.
    auto* button = new prefexport::FastCopyButton(
        std::move(items), prefs ? prefs->fastCopy() : ExportationID(),
        [weak = std::weak_ptr(store_)](const ExportationID& id) {
            libraryPreferenceBinding(weak.lock(), &UserPreference::fastCopy, &UserPreference::setFastCopy)
                .set(id);
        });
    button->setObjectName(QStringLiteral("fastCopy"));
    button->setFixedWidth(150);
    if (fastCopy_) {
        // replaceWidget() hands back the old layout item, which the caller owns, hence the delete.
        // The widget itself goes later, as one of its signals may still be running.
        delete fastCopyRow_->replaceWidget(fastCopy_, button);
        fastCopy_->deleteLater();
    } else {
        fastCopyRow_->insertWidget(1, button);
    }
    fastCopy_ = button;
}

void PrefExportation::rebuildBlocks(const QList<CitationStyleRule>& rules, bool all) {
    if (!ruleList_)
        return;
    const bool removable = prefexport::ruleRemovable(rules);
    // In place replacement needs the same number of blocks and the same answer on removal. Going
    // from one rule to two rebuilds the first block as well, since it now needs a remove action;
    // going from three to two rebuilds all, since the positions held by their callbacks may have
    // shifted.
    const bool sameShape = removable == blocksRemovable_ && rules.size() == blockRules_.size() &&
                           blocks_.size() == blockRules_.size();
    // A block whose rule is unchanged stays, with what is typed in its name field.
    QList<CiteRuleBlock*> blocks;
    for (int i = 0; i < rules.size(); ++i) {
        if (sameShape && !all && rules[i] == blockRules_[i]) {
            blocks.append(blocks_[i]);
            continue;
        }
        const QPointer<PrefExportation> guard(this);
        // The getter returns the rule as it was when the block was built, not the stored one. An
        // edit goes to updateRule() with the block's position, and the changed rule comes back as
        // a new block.
        Binding<CitationStyleRule> binding([rule = rules[i]] { return rule; },
                                           [guard, i](const CitationStyleRule& rule) {
                                               if (guard)
                                                   guard->updateRule(rule, i);
                                           });
        // Stays empty for a single rule, which tells the block that it cannot be removed.
        std::function<void()> remove;
        if (removable)
            remove = [guard, i] {
                if (guard)
                    guard->removeRule(i);
            };
        auto* block = new CiteRuleBlock(binding, remove, rules[i].name(), stylesAvailable_);
        if (sameShape) {
            // Swapping at the same place keeps the order of the list; the returned layout item is
            // ours to delete.
            delete ruleList_->replaceWidget(blocks_[i], block);
            // deleteLater() waits for the event loop, so the old block is hidden now to avoid
            // showing both.
            blocks_[i]->hide();
            blocks_[i]->deleteLater();
        } else {
            // New blocks go in behind the old ones, which are all hidden and discarded after the
            // loop, so the rules' order holds.
            ruleList_->addWidget(block);
        }
        blocks.append(block);
    }
    if (!sameShape) {
        for (CiteRuleBlock* old : std::as_const(blocks_)) {
            old->hide();
            old->deleteLater();
        }
    }
    // Recorded last, because the loop above compares with the previous blocks and rules. Together
    // these describe what is on screen for the next refresh().
    blocks_ = blocks;
    blockRules_ = rules;
    blocksRemovable_ = removable;
}

} // namespace lv
