/*
 * Builds the editor for one citation rule from a snapshot of it, and turns each user action into a
 * new value of the whole rule. The choice lists are built once and shared by all blocks, while the
 * edits are plain functions that take a rule and return a changed one. A control's callback reads
 * the rule afresh from the binding, changes one part and hands the result to write, which drops
 * results that change nothing. The entry controls remember their row by index, so the block has to
 * be rebuilt once entries are added or removed.
 */
#include "app/preferences/CiteRuleBlock.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/util/LocalizedString.h"
#include "lib/records/DbItemDocType.h"
#include "lib/text/citation/CSLManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace lv {

namespace citerule {

namespace {
using Format = CitationStyleRule::Format;

// CSL locale codes, each titled in its own language.
constexpr std::pair<const char*, const char*> kLanguages[] = {
    {"af-ZA", "Afrikaans"},
    {"ar", "العربية"},
    {"bg-BG", "Български"},
    {"ca-AD", "Català"},
    {"cs-CZ", "Čeština"},
    {"cy-GB", "Cymraeg"},
    {"da-DK", "Dansk"},
    {"de-AT", "Deutsch (Österreich)"},
    {"de-CH", "Deutsch (Schweiz)"},
    {"de-DE", "Deutsch (Deutschland)"},
    {"el-GR", "Ελληνικά"},
    {"en-GB", "English (UK)"},
    {"en-US", "English (US)"},
    {"es-CL", "Español (Chile)"},
    {"es-ES", "Español (España)"},
    {"es-MX", "Español (México)"},
    {"et-EE", "Eesti"},
    {"eu", "Euskara"},
    {"fa-IR", "فارسی"},
    {"fi-FI", "Suomi"},
    {"fr-CA", "Français (Canada)"},
    {"fr-FR", "Français (France)"},
    {"he-IL", "עברית"},
    {"hr-HR", "Hrvatski"},
    {"hu-HU", "Magyar"},
    {"id-ID", "Bahasa Indonesia"},
    {"is-IS", "Íslenska"},
    {"it-IT", "Italiano"},
    {"ja-JP", "日本語"},
    {"km-KH", "ភាសាខ្មែរ"},
    {"ko-KR", "한국어"},
    {"la", "Latina"},
    {"lt-LT", "Lietuvių"},
    {"lv-LV", "Latviešu"},
    {"mn-MN", "Монгол"},
    {"nb-NO", "Norsk bokmål"},
    {"nl-NL", "Nederlands"},
    {"nn-NO", "Norsk nynorsk"},
    {"pl-PL", "Polski"},
    {"pt-BR", "Português (Brasil)"},
    {"pt-PT", "Português (Portugal)"},
    {"ro-RO", "Română"},
    {"ru-RU", "Русский"},
    {"sk-SK", "Slovenčina"},
    {"sl-SI", "Slovenščina"},
    {"sr-RS", "Српски / Srpski"},
    {"sv-SE", "Svenska"},
    {"th-TH", "ไทย"},
    {"tr-TR", "Türkçe"},
    {"uk-UA", "Українська"},
    {"vi-VN", "Tiếng Việt"},
    {"zh-CN", "中文 (中国大陆)"},
    {"zh-TW", "中文 (台灣)"},
};

// Stands in the list for a rule without a language. Picking that row passes "_" itself to
// setLanguage, not an empty string.
const QString defaultLanguage = QStringLiteral("_");
} // namespace

// The lists stay to the very end of the process: no widget outlives them.
const std::shared_ptr<const FormatButton::Shared>& formatItems() {
    // The pointer is never deleted, so no destructor runs at exit and the returned reference stays
    // good. The localized titles are fixed at the first call.
    static const auto* items = new std::shared_ptr<const FormatButton::Shared>(
        std::make_shared<const FormatButton::Shared>(std::vector<FormatButton::Item>{
            {Format::text, localizedString(QStringLiteral("pref.plainText"))},
            {Format::html, QStringLiteral("Html")},
            {Format::latex, QStringLiteral("Latex")},
            {Format::rtf, QStringLiteral("RTF")},
            {Format::markdown, QStringLiteral("Markdown")},
            {Format::markdownInline, localizedString(QStringLiteral("pref.markdownInline"))},
        }));
    return *items;
}

const std::shared_ptr<const TextButton::Shared>& languageItems() {
    static const auto* items = new std::shared_ptr<const TextButton::Shared>([] {
        // The default comes first, then the locales in table order. Only the default's title is
        // localized.
        std::vector<TextButton::Item> list{{defaultLanguage, localizedString(QStringLiteral("ui.default"))}};
        for (const auto& [code, title] : kLanguages)
            list.push_back({QString::fromLatin1(code), QString::fromUtf8(title)});
        return std::make_shared<const TextButton::Shared>(std::move(list));
    }());
    return *items;
}

const std::shared_ptr<const TextButton::Shared>& docTypeItems() {
    static const auto* items = new std::shared_ptr<const TextButton::Shared>([] {
        std::vector<TextButton::Item> list;
        // The raw type string is the item's value, the same form a style entry keeps in docType,
        // so an entry's type can select its item directly.
        for (const auto& named : DbItemDocType::allSorted())
            list.push_back({named.type.rawValue, named.name});
        return std::make_shared<const TextButton::Shared>(std::move(list));
    }());
    return *items;
}

// The style's id is the value and its name only the title, so entries refer to styles by id.
// Nothing is cached here; each call builds a new list.
std::shared_ptr<const TextButton::Shared> makeStyleItems(const QList<CSLStyle>& styles) {
    std::vector<TextButton::Item> list;
    list.reserve(size_t(styles.size()));
    for (const CSLStyle& style : styles)
        list.push_back({style.id, style.name});
    return std::make_shared<const TextButton::Shared>(std::move(list));
}

const std::shared_ptr<const TextButton::Shared>& styleItems() {
    static const auto* items =
        new std::shared_ptr<const TextButton::Shared>(makeStyleItems(CSLManager::shared().styles()));
    return *items;
}

CitationStyleRule committedName(CitationStyleRule rule, const QString& typed) {
    // Only a truly empty text counts as no name; the text is not trimmed, so a single space
    // becomes the name.
    if (!typed.isEmpty())
        rule.setName(typed);
    return rule;
}

CitationStyleRule withEntryInserted(CitationStyleRule rule, int row) {
    QList<CitationStyleRule::Style> styles = rule.styles();
    if (row < 0 || row >= styles.size())
        return rule;
    const CitationStyleRule::Style at = styles[row];
    // Keeps an all-types entry that is last in last place. With entries jour, book, all-types,
    // adding from row 1 or from row 2 both give position 2, between book and all-types.
    const int position = at.docType == CitationStyleRule::Style::allID ? row : row + 1;
    styles.insert(position, CitationStyleRule::Style(DbItemDocType::JOUR.rawValue, at.styleID));
    rule.setStyles(std::move(styles));
    return rule;
}

// Checks the range only. Whether the entry may go is for entryRemovable to say, so ask it first.
CitationStyleRule withEntryRemoved(CitationStyleRule rule, int row) {
    QList<CitationStyleRule::Style> styles = rule.styles();
    if (row < 0 || row >= styles.size())
        return rule;
    styles.removeAt(row);
    rule.setStyles(std::move(styles));
    return rule;
}

bool entryRemovable(const CitationStyleRule& rule, int row) {
    // The range is tested before the row is read. With jour and all-types, row 0 can go and row 1
    // cannot; a lone jour entry cannot go either.
    return rule.styles().size() >= 2 && row >= 0 && row < rule.styles().size() &&
           rule.styles()[row].docType != CitationStyleRule::Style::allID;
}

// For display only: the rule keeps its empty language until the user picks something.
QString shownLanguage(const QString& language) {
    return language.isEmpty() ? defaultLanguage : language;
}

QIcon icon(const char* name, const QWidget* widget) {
    const QString resource =
        QStringLiteral(":/lv/images/preferences/") + QLatin1String(name) + QStringLiteral(".svg");
    // Colour and pixel ratio are taken from the widget at this moment, so a later palette change
    // needs a new icon.
    return QIcon(tintedSvg(resource, QSize(16, 16), widget->palette().color(QPalette::WindowText),
                           widget->devicePixelRatioF()));
}

} // namespace citerule

namespace {
// A style entry's row: a faint rounded panel.
class EntryBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Black at 25 of 255, about a tenth, so the row darkens whatever the block has painted
        // beneath it.
        painter.setBrush(QColor(0, 0, 0, 25));
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
    }
};

QToolButton* iconButton(const char* name, const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(20, 20);
    button->setIcon(citerule::icon(name, parent));
    // The one name picks both the picture and the tooltip: "ui_add" gets the add text and any
    // other name the delete text.
    button->setToolTip(localizedString(QString::fromLatin1(name) == QStringLiteral("ui_add")
                                           ? QStringLiteral("ui.add")
                                           : QStringLiteral("ui.delete")));
    return button;
}
} // namespace

CiteRuleBlock::CiteRuleBlock(Binding<CitationStyleRule> rule, std::function<void()> remove,
                             QString tempRuleName, bool stylesAvailable, QWidget* parent)
    : QFrame(parent), rule_(std::move(rule)) {
    setObjectName(QStringLiteral("CiteRuleBlock"));
    // This copy only fills the controls. The callbacks must not use it, as it goes stale with the
    // first edit.
    const CitationStyleRule current = rule_.get();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);

    auto* nameRow = new QHBoxLayout;
    // The field starts with the text handed in, which may differ from the rule's own name. Typing
    // writes nothing by itself; Return runs the commit.
    nameField_ = new QLineEdit(tempRuleName, this);
    nameField_->setObjectName(QStringLiteral("pref.citeRule.name"));
    nameField_->setPlaceholderText(localizedString(QStringLiteral("pref.citeRule.name")));
    nameField_->setFixedWidth(250);
    connect(nameField_, &QLineEdit::returnPressed, this, &CiteRuleBlock::commitRuleName);
    nameRow->addWidget(nameField_);
    nameRow->addStretch(1);
    // An empty function leaves deleteButton_ null, so users of deleteButton() have to expect that.
    if (remove) {
        deleteButton_ = iconButton("ui_delete", QStringLiteral("ruleDelete"), this);
        connect(deleteButton_, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
        nameRow->addWidget(deleteButton_);
    }
    column->addLayout(nameRow);

    auto* formatRow = new QHBoxLayout;
    formatRow->addStretch(1);
    formatRow->addWidget(new QLabel(localizedString(QStringLiteral("pref.citeRule.outputFormat")), this));
    formatButton_ = new citerule::FormatButton(
        citerule::formatItems(), current.format(),
        [this](const CitationStyleRule::Format& format) {
            // Starting from the rule as it is now keeps changes made to its other parts since the
            // block was built.
            CitationStyleRule changed = rule_.get();
            changed.setFormat(format);
            write(changed);
        },
        this);
    // At least this wide, not squeezed by the stretches around them.
    formatButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    formatButton_->setMinimumWidth(100);
    formatRow->addWidget(formatButton_);
    formatRow->addWidget(new QLabel(localizedString(QStringLiteral("pref.citeRule.language")), this));
    languageButton_ = new citerule::TextButton(
        citerule::languageItems(), citerule::shownLanguage(current.language()),
        [this](const QString& language) {
            CitationStyleRule changed = rule_.get();
            changed.setLanguage(language);
            write(changed);
        },
        this);
    languageButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    languageButton_->setMinimumWidth(120);
    formatRow->addWidget(languageButton_);
    formatRow->addStretch(1);
    column->addLayout(formatRow);

    column->addWidget(new QLabel(localizedString(QStringLiteral("pref.citeRule.typestyle")), this));

    const auto& styles = current.styles();
    for (int i = 0; i < styles.size(); ++i) {
        const auto& entry = styles[i];
        EntryRow cells;
        cells.row = new EntryBackground(this);
        cells.row->setObjectName(QStringLiteral("styleEntry"));
        auto* line = new QHBoxLayout(cells.row);
        line->setContentsMargins(4, 4, 4, 4);
        line->setSpacing(3);
        // Exactly one of allTypes and docType is set in a row; the other stays null. The all-types
        // entry gets a plain label, so its type cannot be changed here.
        if (entry.docType == CitationStyleRule::Style::allID) {
            cells.allTypes =
                new QLabel(localizedString(QStringLiteral("pref.citeRule.docTypeUnspecific")), cells.row);
            line->addWidget(cells.allTypes);
        } else {
            cells.docType =
                new citerule::TextButton(citerule::docTypeItems(), entry.docType,
                                         entryWriter(i, &CitationStyleRule::Style::docType), cells.row);
            cells.docType->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
            cells.docType->setMinimumWidth(110);
            line->addWidget(cells.docType);
        }
        line->addWidget(new QLabel(localizedString(QStringLiteral("pref.citeRule.willUse")), cells.row));
        cells.style = new citerule::TextButton(citerule::styleItems(), entry.styleID,
                                               entryWriter(i, &CitationStyleRule::Style::styleID), cells.row);
        cells.style->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cells.style->setMinimumWidth(120);
        line->addWidget(cells.style, 1);
        // The add and remove pointers stay null when their buttons are not offered.
        if (stylesAvailable) {
            cells.add = iconButton("ui_add", QStringLiteral("entryAdd"), cells.row);
            // The index is captured, not the entry: the edit applies to whatever stands at row i
            // when the click comes.
            connect(cells.add, &QToolButton::clicked, this,
                    [this, i] { write(citerule::withEntryInserted(rule_.get(), i)); });
            line->addWidget(cells.add);
        }
        // Decided once for the rule as it was built. Going from one entry to two makes entries
        // removable, but their buttons appear only with a new block.
        if (citerule::entryRemovable(current, i)) {
            cells.remove = iconButton("ui_delete", QStringLiteral("entryDelete"), cells.row);
            connect(cells.remove, &QToolButton::clicked, this,
                    [this, i] { write(citerule::withEntryRemoved(rule_.get(), i)); });
            line->addWidget(cells.remove);
        }
        column->addWidget(cells.row);
        // Appended in the order of the rule's styles, so entries_[i] shows and edits style entry
        // i.
        entries_.append(cells);
    }
}

void CiteRuleBlock::paintEvent(QPaintEvent*) {
    // A rounded panel in the colour of a selection without focus.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor window = palette().color(QPalette::Window);
    const QColor selection = palette().color(QPalette::Highlight);
    // Four parts window to one part selection, per channel: 240 and 40 give (960 + 40) / 5 = 200.
    // The result stays between the two inputs, so it is always a valid channel value.
    const auto mix = [](int a, int b) { return (a * 4 + b) / 5; };
    painter.setBrush(QColor(mix(window.red(), selection.red()), mix(window.green(), selection.green()),
                            mix(window.blue(), selection.blue())));
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
}

void CiteRuleBlock::commitRuleName() {
    const CitationStyleRule current = rule_.get();
    // Worked out before the field is refilled. For an emptied field it equals the current rule, so
    // the old name returns to the field and write has nothing to do.
    const CitationStyleRule named = citerule::committedName(current, nameField_->text());
    if (nameField_->text().isEmpty())
        nameField_->setText(current.name());
    // Kept last because writing can lead the creator to rebuild the block; the field is not
    // touched after it.
    write(named);
}

// The member pointer chooses which string of the entry is replaced, so one function serves both
// the type and the style buttons.
citerule::TextButton::Write CiteRuleBlock::entryWriter(int row, QString CitationStyleRule::Style::*field) {
    return [this, row, field](const QString& value) {
        CitationStyleRule changed = rule_.get();
        auto list = changed.styles();
        // The row is not range-checked, so it must still be a valid index in the rule's current
        // list when the callback runs.
        list[row].*field = value;
        changed.setStyles(list);
        write(changed);
    };
}

void CiteRuleBlock::write(const CitationStyleRule& rule) {
    // Compares with the binding's present value. Picking the format already set, or pressing
    // Return on an unchanged name, therefore sets nothing and causes no rebuild.
    if (rule == rule_.get())
        return;
    rule_.set(rule);
}

} // namespace lv
