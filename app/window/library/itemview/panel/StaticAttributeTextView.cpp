/*
 * Turns the attributes of a set of items into labelled text with links and shows it in a scroll
 * view. compose gathers the distinct values of each key and builds one string plus runs that mark
 * stretches of it as label, value or link; render looks the items up in the store and writes those
 * runs into the document with the theme's formats. A subclass sets items, renderAttributes and
 * renderOptions before it calls render. Later item changes come in through handleInvalidation, and
 * clicks through eventFilter to handleLinkClick.
 */
#include "app/window/library/itemview/panel/StaticAttributeTextView.h"

#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/window/library/itemview/panel/DocTypesSortedByCount.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/Regex.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <unicode/regex.h>

#include <algorithm>

namespace lv {

namespace {

using Composed = StaticAttributeTextView::Composed;

// Collects one key's values over the items, without empty ones and duplicates, in the order first
// met. Array and plain string values are trimmed before they are compared, so " AI" and "AI" count
// as one value.
QStringList valuesOf(const std::vector<std::shared_ptr<const DbItem>>& items, const DbDocKeyConst& key) {
    QStringList values;
    const bool array = DbItemAttributes::isArrayType(key);
    for (const auto& item : items) {
        if (array) {
            for (const QString& v : item->stringArray(key))
                values << v.trimmed();
        } else if (key == DbDocKeyConst::itemDocType) {
            values << item->docTypeName();
        } else if (key == DbDocKeyConst::itemDuration) {
            values << item->duration();
        } else if (key == DbDocKeyConst::itemDate) {
            // One item shows its full date, several show just years, so two items dated in the
            // same year give one value.
            values << (items.size() == 1 ? item->date() : item->dateYear());
        } else {
            values << item->string(key).trimmed();
        }
    }
    QStringList distinct;
    QSet<QString> seen;
    for (const QString& v : std::as_const(values))
        if (!v.isEmpty() && !seen.contains(v)) {
            seen.insert(v);
            distinct << v;
        }
    return distinct;
}

// Sorts in the user's language order; values that compare equal keep their order.
QStringList sorted(QStringList values) {
    std::stable_sort(values.begin(), values.end(),
                     [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    return values;
}

// Appends text as one run; value runs without a link get their addresses found.
void append(Composed& out, const QString& text, Composed::Kind kind,
            std::optional<QUrl> link = std::nullopt) {
    // An empty text adds no run, so callers that use runs.back() must pass some text.
    if (text.isEmpty())
        return;
    const int start = int(out.text.size());
    out.text += text;
    if (kind == Composed::Kind::value && !link) {
        // Cuts the value into plain and link runs that follow one another without gaps. A
        // 20-character value starting at 100, with an address at 5 that is 10 long, gives runs at
        // 100 (5), 105 (10) and 115 (5).
        int at = 0;
        for (const auto& found : StaticAttributeTextView::detectLinks(text)) {
            if (found.start > at)
                out.runs.push_back({start + at, found.start - at, kind, std::nullopt, false});
            out.runs.push_back({start + found.start, found.length, kind, found.url, true});
            at = found.start + found.length;
        }
        if (at < text.size())
            out.runs.push_back({start + at, int(text.size()) - at, kind, std::nullopt, false});
        return;
    }
    out.runs.push_back({start, int(text.size()), kind, link, false});
}

} // namespace

// Keywords, authors and sources: each name under these keys becomes a link of its own. The set is
// built on first use and then shared.
const QSet<DbDocKeyConst>& StaticAttributeTextView::navigableAttributes() {
    static const QSet<DbDocKeyConst> keys = [] {
        QSet<DbDocKeyConst> k{DbDocKeyConst::itemKeywords};
        for (const auto& key : DbItemAttributes::authors())
            k.insert(key);
        for (const auto& key : DbItemAttributes::sources())
            k.insert(key);
        return k;
    }();
    return keys;
}

const QSet<DbDocKeyConst>& StaticAttributeTextView::defaultPlaceholderAttributes() {
    static const QSet<DbDocKeyConst> keys{DbDocKeyConst::itemAbstract, DbDocKeyConst::itemExtra,
                                          DbDocKeyConst::itemSubtitle, DbDocKeyConst::itemDuration};
    return keys;
}

std::vector<StaticAttributeTextView::Found> StaticAttributeTextView::detectLinks(const QString& text) {
    // Web addresses with a scheme or "www.", mail links and bare mail addresses.
    static const Regex pattern(QStringLiteral("(?:(?:https?|ftp)://"
                                              "|mailto:|www\\.)[^\\s<>\"]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:"
                                              "\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"),
                               RegexOption::caseInsensitive);
    std::vector<Found> found;
    if (!pattern.expression() || text.isEmpty())
        return found;
    // Wraps the string's own buffer without copying, so text must outlive the matcher. Both sides
    // count in UTF-16 units, so the matcher's offsets index the QString directly.
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.expression()->matcher(input, status));
    if (U_FAILURE(status))
        return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int start = matcher->start(status);
        // Moved back over trailing punctuation: a match that ends in ")." loses two characters,
        // which stay in the text as plain value.
        int end = matcher->end(status);
        // Sentence punctuation after an address is not part of it.
        while (end > start && QStringLiteral(".,;:!?)]'").contains(text.at(end - 1)))
            --end;
        if (end <= start)
            continue;
        const QString match = text.mid(start, end - start);
        QUrl url;
        if (match.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            url = QUrl(QStringLiteral("http://") + match);
        else if (!match.contains(QLatin1Char(':')) && match.contains(QLatin1Char('@')))
            url = QUrl(QStringLiteral("mailto:") + match);
        else
            url = QUrl(match);
        // An address QUrl can't read is skipped and so stays ordinary text.
        if (url.isValid())
            found.push_back({start, end - start, url});
    }
    return found;
}

// Builds a block per key: label, line break, values. The title has neither label nor line break
// before it. Text and runs must grow together, as each run is an offset into the whole text.
StaticAttributeTextView::Composed
StaticAttributeTextView::compose(const std::vector<std::shared_ptr<const DbItem>>& items,
                                 const std::vector<DbDocKeyConst>& keys, const Options& options) {
    std::vector<DbItemDocType> types;
    types.reserve(items.size());
    for (const auto& item : items)
        types.push_back(item->docType());
    // The types, ordered by how many items have them, decide how attrName words the labels.
    const DbItemDocTypePair pair(std::optional<std::vector<DbItemDocType>>(docTypesSortedByCount(types)));

    Composed out;
    bool added = false;
    for (const DbDocKeyConst& key : keys) {
        const QStringList values = valuesOf(items, key);
        if (options.ignoreEmpty && values.isEmpty())
            continue;
        // The blank line between blocks belongs to no run; render fills it in with a plain format.
        if (added)
            out.text += QStringLiteral("\n\n");
        const bool title = key == DbDocKeyConst::itemTitle;
        if (!title)
            append(out, DbItemAttributes::attrName(key, std::optional<DbItemDocTypePair>(pair)),
                   Composed::Kind::label);
        added = true;
        QString valueText;
        // Reached only when empty keys are kept, that is with ignoreEmpty off.
        if (values.isEmpty()) {
            valueText = QStringLiteral("-");
        } else if (values.size() >= 2 && options.multipleValueUsePlaceholder.contains(key)) {
            valueText = localizedString(QStringLiteral("panel.multipleValue"));
        } else if (options.allowNavigationLink && navigableAttributes().contains(key)) {
            // The empty link makes append skip the search for addresses and add a single run; the
            // next line takes the link away again, leaving a plain line break.
            append(out, QStringLiteral("\n"), Composed::Kind::value, QUrl());
            out.runs.back().link.reset();
            const QStringList ordered = sorted(values);
            for (qsizetype i = 0; i < ordered.size(); ++i) {
                if (i > 0) {
                    // Commas get runs without a link, so just the names can be clicked. With the
                    // line break at 10, the names A and B give A at 11, the comma and space at 12
                    // and B at 14.
                    const int start = int(out.text.size());
                    out.text += QStringLiteral(", ");
                    out.runs.push_back({start, 2, Composed::Kind::value, std::nullopt, false});
                }
                const int start = int(out.text.size());
                out.text += ordered[i];
                out.runs.push_back({start, int(ordered[i].size()), Composed::Kind::value,
                                    DocumentView::navigationURL(ordered[i], key), false});
            }
            continue;
        } else if (title) {
            // At most eight titles, a line each, taken after sorting; further ones are dropped
            // without a sign.
            valueText = sorted(values).mid(0, 8).join(QLatin1Char('\n'));
        } else {
            valueText = sorted(values).join(QStringLiteral(", "));
        }
        if (!title)
            valueText.prepend(QLatin1Char('\n'));
        append(out, valueText, Composed::Kind::value);
    }
    return out;
}

StaticAttributeTextView::StaticAttributeTextView(QWidget* parent) : LvScrollView(parent) {
    textView_ = new AutoSizingTextView;
    setScrollMode(ScrollMode::automatic);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setWidget(textView_);
    // Without tracking, move events come only while a button is down, and the cursor would not
    // change over a link.
    textView_->viewport()->setMouseTracking(true);
    textView_->viewport()->installEventFilter(this);
    useUITheme<LvTheme>(this, [](StaticAttributeTextView* self, const LvTheme&) { self->applyTheme(); });
}

StaticAttributeTextView::~StaticAttributeTextView() = default;

// The formats are copied into the document when it is written, so new colours and fonts need a new
// render. Before a store is set that render does nothing.
void StaticAttributeTextView::applyTheme() {
    const auto panel = theme().library().panel;
    QFont light;
    light.setPixelSize(13);
    light.setWeight(QFont::Light);
    labelTextAttributes_ = QTextCharFormat();
    labelTextAttributes_.setFont(light);
    labelTextAttributes_.setForeground(panel.label);
    QFont regular;
    regular.setPixelSize(13);
    valueTextAttributes_ = QTextCharFormat();
    valueTextAttributes_.setFont(regular);
    valueTextAttributes_.setForeground(panel.foreground);
    render();
}

// Replaces the watcher of any earlier store. Nothing is drawn here: the caller sets the fields and
// calls render. The first value is dropped, so the watcher acts on later updates.
void StaticAttributeTextView::setStore(const std::shared_ptr<LvDbStore>& store) {
    store_ = store;
    changeWatcher_ = {};
    if (!store)
        return;
    QPointer<StaticAttributeTextView> weak(this);
    changeWatcher_ = store->invalidateContext()
                         .values([](const InvalidateContextModule& m) { return m.lastUpdatedItems; })
                         .dropFirst()
                         .sink([weak](const InvalidateContextModule::Items&) {
                             if (weak)
                                 weak->handleInvalidation();
                         });
}

void StaticAttributeTextView::handleInvalidation() {
    const auto store = store_.lock();
    if (!store)
        return;
    const InvalidateContextModule context = store->invalidateContext().value();
    // Both must hold: a shown item changed, and so did a shown attribute. Other updates keep the
    // document, and with it the user's text selection.
    if (context.shouldInvalidateItems(items) && context.shouldInvalidateItemAttributes(QList<DbDocKeyConst>(
                                                    renderAttributes.begin(), renderAttributes.end())))
        render();
}

// Rewrites the whole document. Ids the cache doesn't hold are passed over, and with the store gone
// the old text stays.
void StaticAttributeTextView::render() {
    const auto store = store_.lock();
    if (!store)
        return;
    ++renderCount_;
    const DocumentView view = store->documentView().value();
    std::vector<std::shared_ptr<const DbItem>> found;
    for (const QString& id : std::as_const(items))
        if (const auto item = view.itemCache.value(id))
            found.push_back(item);
    const Composed composed = compose(found, renderAttributes, renderOptions);

    QTextDocument* document = textView_->document();
    document->clear();
    QTextCursor cursor(document);
    // One edit block joins the inserts, so the document reports a single change instead of one per
    // run.
    cursor.beginEditBlock();
    for (const Composed::Run& run : composed.runs) {
        QTextCharFormat format =
            run.kind == Composed::Kind::label ? labelTextAttributes_ : valueTextAttributes_;
        if (run.link) {
            format.setAnchor(true);
            // Fully encoded, so that the strict parse of the clicked anchor in eventFilter reads
            // the same address back.
            format.setAnchorHref(run.link->toString(QUrl::FullyEncoded));
            format.setForeground(palette().color(QPalette::Link));
            format.setFontUnderline(run.underline);
        }
        // Runs cover the text except the blank lines between blocks.
        const int at = cursor.position();
        // The cursor's position doubles as the offset in the composed text, which works because a
        // line break takes one position, like a letter. Text between it and the next run is
        // written without a format.
        if (at < run.start)
            cursor.insertText(composed.text.mid(at, run.start - at), QTextCharFormat());
        cursor.insertText(composed.text.mid(run.start, run.length), format);
    }
    if (cursor.position() < composed.text.size())
        cursor.insertText(composed.text.mid(cursor.position()), QTextCharFormat());
    cursor.endEditBlock();
}

// Returns true for a navigation link, which the store handles, and false for an address passed to
// the workspace. A navigation link counts as handled even when the store is gone.
bool StaticAttributeTextView::handleLinkClick(const QUrl& url) {
    if (!DocumentView::isNavigationURL(url)) {
        // Through the workspace: a link nothing can open is said, not dropped.
        if (Workspace::shared().openURL)
            Workspace::shared().openURL(url);
        return false;
    }
    if (const auto store = store_.lock())
        store->handleNavigationURL(url);
    return true;
}

// Watches the text view's viewport, where mouse events arrive. Moves and presses are passed on, so
// selecting text works as usual.
bool StaticAttributeTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != textView_->viewport())
        return LvScrollView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        const bool onLink = !textView_->anchorAt(move->position().toPoint()).isEmpty();
        textView_->viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        // Remembered for the release; a press with another button stores an empty string, which no
        // link matches.
        pressedAnchor_ =
            press->button() == Qt::LeftButton ? textView_->anchorAt(press->position().toPoint()) : QString();
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* release = static_cast<QMouseEvent*>(event);
        const QString anchor = textView_->anchorAt(release->position().toPoint());
        // A click is a left press and release on the same address with no text selected, so
        // dragging over a link to select it doesn't open it.
        const bool click = release->button() == Qt::LeftButton && !anchor.isEmpty() &&
                           anchor == pressedAnchor_ && !textView_->textCursor().hasSelection();
        pressedAnchor_.clear();
        if (click) {
            handleLinkClick(QUrl(anchor, QUrl::StrictMode));
            // The release stops here, whichever way the link was handled.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return LvScrollView::eventFilter(watched, event);
}

} // namespace lv
