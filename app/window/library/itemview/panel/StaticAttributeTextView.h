#pragma once

#include "app/component/cocoa/LvScrollView.h"
#include "lib/records/DbDocKeyConst.h"
#include "platform/reactive/Cancellable.h"

#include <QSet>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

class AutoSizingTextView;
class DbItem;
class LvDbStore;

// Chosen attributes of one or more items as read-only, selectable text: a
// light label line over each value. Equal values of several items show once;
// some attributes show a placeholder where the items differ. Authors, sources
// and keywords link to the items with that value; web and mail addresses in
// values open normally. Re-renders itself when those items or attributes change.
class StaticAttributeTextView : public LvScrollView {
    Q_OBJECT
public:
    struct Options {
        QSet<DbDocKeyConst> multipleValueUsePlaceholder = defaultPlaceholderAttributes();
        bool allowNavigationLink = true;
        bool ignoreEmpty = false;
    };

    // The text to show, apart from any widget: runs of labels and values, and links.
    struct Composed {
        enum class Kind { label, value };
        struct Run {
            int start = 0;
            int length = 0;
            Kind kind = Kind::value;
            std::optional<QUrl> link;
            bool underline = false;
        };
        QString text;
        std::vector<Run> runs;
    };

    explicit StaticAttributeTextView(QWidget* parent = nullptr);
    ~StaticAttributeTextView() override;

    static const QSet<DbDocKeyConst>& navigableAttributes();
    static const QSet<DbDocKeyConst>& defaultPlaceholderAttributes();

    // Builds the text of the keys over the items (in their order).
    static Composed compose(const std::vector<std::shared_ptr<const DbItem>>& items,
                            const std::vector<DbDocKeyConst>& keys, const Options& options);
    // The web and mail addresses in the text, as (start, length, url).
    struct Found {
        int start;
        int length;
        QUrl url;
    };
    static std::vector<Found> detectLinks(const QString& text);

    void setStore(const std::shared_ptr<LvDbStore>& store);
    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    QStringList items;
    std::vector<DbDocKeyConst> renderAttributes;
    Options renderOptions;

    // Rebuilds the whole text; without a store the text stays as it was.
    virtual void render();
    AutoSizingTextView* textView() const { return textView_; }
    int renderCount() const { return renderCount_; }

    // A link click: navigation links go to the store (true: handled); other
    // links open in the desktop's browser or mail program.
    bool handleLinkClick(const QUrl& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();
    void handleInvalidation();

    AutoSizingTextView* textView_ = nullptr;
    QTextCharFormat labelTextAttributes_;
    QTextCharFormat valueTextAttributes_;
    reactive::AnyCancellable changeWatcher_;
    std::weak_ptr<LvDbStore> store_;
    int renderCount_ = 0;
    QString pressedAnchor_;
};

} // namespace lv
