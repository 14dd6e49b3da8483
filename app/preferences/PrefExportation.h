#pragma once

#include "app/component/cocoa/PopupButton.h"
#include "lib/prefs/CitationStyleRule.h"
#include "lib/prefs/ExportationID.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace lv {

class CiteRuleBlock;
class LvDbStore;
struct CSLStyle;

// The export pane's rules, without widgets.
namespace prefexport {
using FastCopyButton = PopupButton<ExportationID>;

// The four formats, a separator, then each rule by its name.
std::vector<FastCopyButton::Item> fastCopyItems(const QList<CitationStyleRule>& rules);
// The rule id a rule added at `now` (seconds since 1970) gets: "#" and the
// seconds, or the next free number when a rule already has that id (two rules
// added within one second would otherwise share it).
ExportationID newRuleID(const QList<CitationStyleRule>& rules, qint64 now);
// "New Rule", plain text, the default language and the catalogue's first style
// for every document type, appended; nothing without a style.
QList<CitationStyleRule> withRuleAdded(QList<CitationStyleRule> rules, const QList<CSLStyle>& styles,
                                       qint64 now);
// The last rule stays: removal only while there are two or more.
bool ruleRemovable(const QList<CitationStyleRule>& rules);

// The Markdown prefix presets.
QString multiMarkdownPrefixRule();
QString citeKeyPrefixRule(const QString& citeKeyFormat);
// Shown after the example of the prefix rule: the sample item's reference.
QString sampleReference();
} // namespace prefexport

// Export settings of the open library: journal abbreviations, what shared
// exports carry, the fast-copy output, the Markdown prefix rule and the
// citation style rules.
class PrefExportation : public QWidget {
    Q_OBJECT
public:
    explicit PrefExportation(std::shared_ptr<LvDbStore> store, QWidget* parent = nullptr);
    ~PrefExportation() override;

    void addRule();
    void removeRule(int index);
    void updateRule(const CitationStyleRule& rule, int index);
    void applyCiteKeyPrefixRule();
    void applyPrefixRule(const QString& rule);

    prefexport::FastCopyButton* fastCopyButton() const { return fastCopy_; }
    QToolButton* addButton() const { return addButton_; }
    QWidget* prefixRow() const { return prefixRow_; }
    const QList<CiteRuleBlock*>& ruleBlocks() const { return blocks_; }

private:
    QList<CitationStyleRule> rules() const;
    void writeRules(const QList<CitationStyleRule>& rules);
    void refresh();
    void rebuildFastCopy(const QList<CitationStyleRule>& rules);
    // Only the blocks whose rule changed, unless `all`.
    void rebuildBlocks(const QList<CitationStyleRule>& rules, bool all);

    std::shared_ptr<LvDbStore> store_;
    QHBoxLayout* fastCopyRow_ = nullptr;
    prefexport::FastCopyButton* fastCopy_ = nullptr;
    QStringList fastCopyShown_; // ids and titles of the menu shown
    QWidget* prefixRow_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QVBoxLayout* ruleList_ = nullptr;
    QList<CiteRuleBlock*> blocks_;
    QList<CitationStyleRule> blockRules_;
    bool blocksRemovable_ = false;
    bool stylesAvailable_ = false;
    int stylesToken_ = -1;
};

} // namespace lv
