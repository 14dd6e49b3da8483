#pragma once

#include "app/component/cocoa/PopupButton.h"
#include "app/util/Binding.h"
#include "lib/prefs/CitationStyleRule.h"

#include <QFrame>
#include <QIcon>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QToolButton;

namespace lv {

struct CSLStyle;

// The rule block's choice lists and edits, without widgets. Every edit returns
// the whole rule to write once.
namespace citerule {
using FormatButton = PopupButton<CitationStyleRule::Format>;
using TextButton = PopupButton<QString>;

// Made on first use and kept for the run: the output formats, the default
// language ("_") and the 53 locales, the document types in their sorted order,
// and the catalogue's styles as they were at that moment.
const std::shared_ptr<const FormatButton::Shared>& formatItems();
const std::shared_ptr<const TextButton::Shared>& languageItems();
const std::shared_ptr<const TextButton::Shared>& docTypeItems();
const std::shared_ptr<const TextButton::Shared>& styleItems();
// The style list over `styles`, as styleItems() makes it.
std::shared_ptr<const TextButton::Shared> makeStyleItems(const QList<CSLStyle>& styles);

// An empty field keeps the rule's name.
CitationStyleRule committedName(CitationStyleRule rule, const QString& typed);
// A "jour" entry with the row's style: before the all-types entry, else just
// below the row.
CitationStyleRule withEntryInserted(CitationStyleRule rule, int row);
CitationStyleRule withEntryRemoved(CitationStyleRule rule, int row);
// Neither the all-types entry nor the only entry is offered for removal.
bool entryRemovable(const CitationStyleRule& rule, int row);
// The language entry to show: an empty language is the default one.
QString shownLanguage(const QString& language);

// A template icon of the preferences window ("ui_add", "ui_delete"), 16 by 16,
// in the widget's text colour.
QIcon icon(const char* name, const QWidget* widget);
} // namespace citerule

// Edits one citation style rule in place: its name, format, language and the
// style per document type. Each change writes the whole rule through the
// binding; the creator rebuilds the block when the rule changes.
class CiteRuleBlock : public QFrame {
    Q_OBJECT
public:
    // No `remove` hides the rule's delete icon; `stylesAvailable` shows the
    // entries' add icons (the catalogue is not empty).
    CiteRuleBlock(Binding<CitationStyleRule> rule, std::function<void()> remove, QString tempRuleName,
                  bool stylesAvailable, QWidget* parent = nullptr);

    // The name field's commit.
    void commitRuleName();

    QLineEdit* nameField() const { return nameField_; }
    QToolButton* deleteButton() const { return deleteButton_; }
    citerule::FormatButton* formatButton() const { return formatButton_; }
    citerule::TextButton* languageButton() const { return languageButton_; }
    struct EntryRow {
        QWidget* row = nullptr;
        QLabel* allTypes = nullptr;              // the all-types entry's text
        citerule::TextButton* docType = nullptr; // or its document type
        citerule::TextButton* style = nullptr;
        QToolButton* add = nullptr;
        QToolButton* remove = nullptr;
    };
    const QList<EntryRow>& entries() const { return entries_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void write(const CitationStyleRule& rule);
    // Writes one field of the entry at `row`.
    citerule::TextButton::Write entryWriter(int row, QString CitationStyleRule::Style::*field);

    Binding<CitationStyleRule> rule_;
    QLineEdit* nameField_;
    QToolButton* deleteButton_ = nullptr;
    citerule::FormatButton* formatButton_;
    citerule::TextButton* languageButton_;
    QList<EntryRow> entries_;
};

} // namespace lv
