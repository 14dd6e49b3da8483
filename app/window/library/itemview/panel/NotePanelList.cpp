/*
 * Shows a list of notes as a column of read-only text views and sends the commands on them to the
 * store or the action registry. updateNotes is the one way in for data: it keeps the widget of a
 * note that is still listed, makes the missing ones and drops the rest. A change made inside a
 * text view goes out through textDidChange to saveNote, which remembers the visible rectangle
 * under the note's id. When a changed list brings that note back, updateNotes uses the rectangle
 * up and scrolls there instead of to the top. Store, registry and coordinator are held weakly, so
 * callbacks check them before use.
 */
#include "app/window/library/itemview/panel/NotePanelList.h"

#include "app/component/cocoa/BackgroundView.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/noteeditor/NoteExporter.h"
#include "app/themes/LvTheme.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "lib/ops/ItemLookup.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/Error.h"
#include "lib/util/IcuText.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

namespace lv {

namespace {

// Used for the strip's fixed height and again in sizeHint, so a change here reaches both and the
// row keeps its right height.
constexpr int stripHeight = 36;

// Packs both ids into the request type that receivers ask for with sender.request, as revealNote
// does below. A receiver that asks for another type would not find them.
std::shared_ptr<const ActionRequest> noteRequest(const QString& itemID, const QString& noteID) {
    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->itemID = itemID;
    request->noteID = noteID;
    return request;
}

QIcon panelIcon(const char* name) {
    return QIcon(QStringLiteral(":/lv/images/panel/") + QLatin1String(name) + QStringLiteral(".svg"));
}

} // namespace

// ---------------------------------------------------------------------------

NotePanelListCoordinator::NotePanelListCoordinator(std::shared_ptr<LvDbStore> store,
                                                   ActionRegistry* actionRegistry)
    : store_(store), actionRegistry_(actionRegistry) {
    // Made without a parent, and the destructor leaves it alone, so whoever embeds the list has to
    // own this widget.
    scrollView_ = new QScrollArea;
    scrollView_->setObjectName(QStringLiteral("NotePanelList"));
    scrollView_->setFrameShape(QFrame::NoFrame);
    // The stack takes the width of the viewport, and the notes wrap at that width. Sideways
    // scrolling is therefore not needed.
    scrollView_->setWidgetResizable(true);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the width the notes wrap
    // at, and with it their height, back and forth.
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollView_->viewport()->setAutoFillBackground(false);
    stackView_ = new QWidget;
    stackView_->setObjectName(QStringLiteral("NotePanelListStack"));
    stackView_->setAutoFillBackground(false);
    stack_ = new QVBoxLayout(stackView_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
    // The stretch stays the last entry of the layout, since notes are inserted at indexes before
    // it. It takes up the spare height, so a short list sits at the top.
    stack_->addStretch(1);
    scrollView_->setWidget(stackView_);
    // The list's widgets go with the scroll view; the coordinator goes with it too.
    QObject::connect(scrollView_, &QObject::destroyed, this, [this] {
        // The stack and its layout are children of the scroll view and die with it, so all three
        // pointers are cleared together. Other methods can then test just one of them before they
        // touch the widgets.
        scrollView_ = nullptr;
        stackView_ = nullptr;
        stack_ = nullptr;
    });

    // The rectangle is in the text view's coordinates and is mapped to the stack first.
    // ensureVisible takes a point with margins, so the centre and half the size stand for the
    // whole rectangle: one 200 high whose centre maps to y 499 asks for 399 to 599.
    scrollRectToVisible = [this](QWidget* textView, const QRect& rect) {
        if (!scrollView_ || !textView)
            return;
        const QPoint center = textView->mapTo(stackView_, rect.center());
        scrollView_->ensureVisible(center.x(), center.y(), rect.width() / 2, rect.height() / 2);
    };
    scrollToTop = [this] {
        if (scrollView_)
            scrollView_->verticalScrollBar()->setValue(0);
    };

    if (actionRegistry_)
        cancelBag_.push_back(actionRegistry_->registerHandler(this, this, revealNoteAction));
    QPointer<NotePanelListCoordinator> self(this);
    // The sink works on its own copy of this flag, which is why the lambda is mutable. Only the
    // first delivery is skipped.
    bool first = true;
    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::notePanelHideControlChars)
        .sink([self, first](const bool& hide) mutable {
            // The value of the moment is the one the items were made with.
            if (std::exchange(first, false))
                return;
            if (self)
                self->applyHideControlCharacters(hide);
        })
        .store(cancelBag_);
}

NotePanelListCoordinator::~NotePanelListCoordinator() = default;

// Reads the widgets from the layout instead of keeping a second list, so the result is in display
// order. The stretch has no widget and is passed over, and so is an item already taken out of the
// layout that still waits for its deletion.
QList<NotePanelListItem*> NotePanelListCoordinator::items() const {
    QList<NotePanelListItem*> out;
    if (!stack_)
        return out;
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* item = qobject_cast<NotePanelListItem*>(stack_->itemAt(i)->widget()))
            out << item;
    return out;
}

// Accepts without looking, as this handler is registered for revealing a note only. Whether the
// note is listed is found out in revealNote, which does nothing if it is not.
bool NotePanelListCoordinator::validateAction(const Selector&) const {
    return true;
}

void NotePanelListCoordinator::performAction(const Selector& action, const ActionSender& sender) {
    if (action == revealNoteAction)
        revealNote(sender);
}

// Decides whether the button and the menu entry are enabled, and guards quickEditNote once more,
// because the handler may have gone since the menu was opened.
bool NotePanelListCoordinator::canQuickEdit() const {
    return actionRegistry_ && actionRegistry_->validateAction(quickEditNoteAction);
}

// editNote: waits in the registry for the notes view's list, which comes on
// screen only after the switch the command itself makes.
bool NotePanelListCoordinator::canEdit() const {
    return actionRegistry_ && actionRegistry_->canHandleAction(editNoteAction);
}

// The panel's storage takes a request of this kind, loads the note by its id and opens it in the
// sheet. With no taker the call does nothing.
void NotePanelListCoordinator::quickEditNote(const QString& noteID, const QString& itemID) {
    if (canQuickEdit())
        actionRegistry_->handleAction(quickEditNoteAction, ActionSender(noteRequest(itemID, noteID)));
}

// Works in two steps: the store switches the document view to the note, and only when that has
// succeeded is the edit command handed to the registry. Sent earlier, it would come before the
// view that is to take it.
void NotePanelListCoordinator::editNote(const QString& noteID, const QString& itemID) {
    const auto store = store_.lock();
    if (!store || !scrollView_ || !scrollView_->window())
        return;
    // The callbacks hold the registry weakly and not the coordinator, so the list may be gone by
    // the time the switch is done.
    QPointer<ActionRegistry> registry = actionRegistry_;
    ops::frame::onOutcome(
        store->setDocumentViewSelect(DocumentView::Select::notes(noteID)),
        [registry, itemID, noteID](const Result<Void, AnyError>& outcome) {
            // The error becomes text here because the outcome is just a reference for the length
            // of this callback, while the block below runs later on the main queue.
            std::optional<QString> failure;
            if (!outcome.isSuccess())
                failure = Error(outcome.error()).localizedDescription();
            dispatch::DispatchQueue::main().async([registry, itemID, noteID, failure] {
                if (failure) {
                    AppLog::error(QStringLiteral("[NotePanelList] Edit note failed: ") + *failure);
                    return;
                }
                if (registry && registry->canHandleAction(editNoteAction))
                    registry->handleAction(editNoteAction, ActionSender(noteRequest(itemID, noteID)));
            });
        });
}

// The title serves the question only: without a store or a title the question is still asked, with
// an empty name. The column is not touched here; the note leaves it when updateNotes gets a list
// without it.
void NotePanelListCoordinator::deleteNote(const QString& noteID, const QString& itemID) {
    const auto store = store_.lock();
    const QString title = store ? ops::itemTitle(store, itemID).value_or(QString()) : QString();
    const QString message = localizedFormat(
        localizedString(QStringLiteral("Confirm to delete selected note of item \"%@\" ?")), {title});
    // The alert can stay open for long, so it keeps neither the library nor the coordinator alive.
    // A store closed in the meantime turns the answer into nothing.
    std::weak_ptr<LvDbStore> weak = store_;
    showConfirmAlert(message, std::nullopt, scrollView_ ? scrollView_->window() : nullptr,
                     [weak, noteID](bool ok) {
                         if (const auto s = weak.lock(); ok && s)
                             s->deleteNotes({noteID});
                     });
}

void NotePanelListCoordinator::revealNote(const ActionSender& sender) {
    const auto* request = sender.request<LibraryActions::NoteActionRequest>();
    if (!request)
        return;
    // updateNotes lays out the widgets in the order of notes_, so the index of the note is also
    // the index of its widget: the third note is at 2 in both lists. The bounds check covers a
    // column that is already gone.
    for (qsizetype i = 0; i < notes_.size(); ++i) {
        if (notes_.at(i).id != request->noteID)
            continue;
        const QList<NotePanelListItem*> shown = items();
        if (i < shown.size() && scrollView_)
            scrollView_->ensureWidgetVisible(shown.at(i), 0, 0);
        return;
    }
}

void NotePanelListCoordinator::saveNote(const DbNote& note, const QString& newContent,
                                        const QRect& displayRect) {
    // Stored before the write starts, so the entry is there however soon the saved note returns. A
    // second change before that replaces the rectangle, and the latest place wins. It is kept by
    // note id and in the text view's own coordinates, so it still holds when the saved note, now
    // the newest, moves up in the column.
    editingNotes_.insert(note.id, displayRect);
    const auto store = store_.lock();
    if (!store)
        return;
    const QString id = note.id;
    ops::frame::onOutcome(store->saveNote(note.id, newContent, QDateTime::currentDateTime(), note.itemID, {}),
                          [id](const Result<QString, AnyError>& outcome) {
                              if (outcome.isSuccess())
                                  return;
                              const QString message =
                                  QStringLiteral("[NotePanelList] Failed to save note: ") + id +
                                  QStringLiteral(", error: ") + Error(outcome.error()).localizedDescription();
                              dispatch::DispatchQueue::main().async([message] { AppLog::error(message); });
                          });
}

void NotePanelListCoordinator::updateNotes(const QList<DbNote>& notes) {
    // An equal list leaves the widgets and the scroll position alone. Without this test a repeated
    // delivery would throw the user back to the top, as the end of this method scrolls there.
    if (notes == notes_ || !stack_)
        return;
    ++updateCount_;
    notes_ = notes;
    QStringList oldIDs;
    QHash<QString, NotePanelListItem*> byID;
    for (NotePanelListItem* item : items()) {
        oldIDs << item->note().id;
        byID.insert(item->note().id, item);
    }
    QStringList newIDs;
    for (const DbNote& note : notes)
        newIDs << note.id;
    // Only a change in the ids or their order rebuilds the column. From A, B, C to C, A, D all
    // three widgets leave the layout, C returns at 0 and A at 1, D is made for 2, and B is
    // deleted. The widgets survive removeWidget, so C and A keep their laid out text.
    if (newIDs != oldIDs) {
        for (NotePanelListItem* item : items())
            stack_->removeWidget(item);
        int at = 0;
        for (const DbNote& note : notes) {
            NotePanelListItem* item = byID.value(note.id);
            if (!item)
                item = new NotePanelListItem(this, note);
            // The first note has nothing above it to be parted from. This is set again at each
            // rebuild, because a kept widget may have moved to or from the top.
            item->setSeparatorHeight(at == 0 ? 0 : 1);
            stack_->insertWidget(at++, item);
        }
        // Items of notes no longer listed go.
        for (NotePanelListItem* item : std::as_const(byID))
            if (!newIDs.contains(item->note().id))
                item->deleteLater();
    }
    // If several changed notes return in one list, the last of them in display order decides where
    // to scroll.
    QPointer<QWidget> savedView;
    QRect savedRect;
    for (const DbNote& note : notes) {
        NotePanelListItem* item = byID.value(note.id);
        if (!item)
            continue; // made just now from this note
        // The text view in which the user made the change already has the saved text, so it is not
        // set and laid out again.
        if (item->editor()->string() != note.markdown)
            item->editor()->setString(note.markdown);
        // Formatting a date costs more than comparing it.
        if (item->note().modifyAt != note.modifyAt || item->timeLabel()->text().isEmpty())
            item->timeLabel()->setText(NotePanelListItem::dateText(note.modifyAt));
        // Must come after the date comparison above, which needs the note as it was listed before.
        item->setNote(note);
        const auto saved = editingNotes_.constFind(note.id);
        if (saved != editingNotes_.constEnd()) {
            savedView = item->editor();
            savedRect = *saved;
            // An entry counts once. If it stayed, a later and unrelated update would scroll here
            // again.
            editingNotes_.erase(saved);
        }
    }
    if (savedView) {
        // After the column has taken the new heights.
        stack_->activate();
        scrollRectToVisible(savedView, savedRect);
    } else {
        scrollToTop();
    }
}

// Items made later read the preference in their constructor, so only those in the column need the
// change. The refresh runs over the whole string, from 0 to its size, to bring text already
// formatted in line with the new setting.
void NotePanelListCoordinator::applyHideControlCharacters(bool hide) {
    for (NotePanelListItem* item : items()) {
        NoteEditorTextView* editor = item->editor();
        editor->setHideControlCharacter(hide);
        editor->formatter().refresh(CMRange{0, editor->string().size()});
    }
}

// ---------------------------------------------------------------------------

NotePanelListItem::NotePanelListItem(NotePanelListCoordinator* coordinator, DbNote note)
    : coordinator_(coordinator), note_(std::move(note)) {
    setObjectName(QStringLiteral("NotePanelListItem"));
    // The column alone decides the width, so the width of 0 in sizeHint does no harm. The height
    // is exactly what sizeHint says, which is why that has to follow the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    separator_ = new BackgroundView(std::nullopt, 0.0, this);
    column->addWidget(separator_);

    toolbarBg_ = new QWidget(this);
    toolbarBg_->setObjectName(QStringLiteral("NotePanelListItemStrip"));
    toolbarBg_->setFixedHeight(stripHeight);
    toolbarBg_->installEventFilter(this);
    auto* strip = new QHBoxLayout(toolbarBg_);
    strip->setContentsMargins(10, 8, 5, 4);
    strip->setSpacing(2);
    timeLabel_ = new QLabel(dateText(note_.modifyAt), toolbarBg_);
    QFont font = timeLabel_->font();
    font.setPixelSize(13);
    timeLabel_->setFont(font);
    const auto makeButton = [this](const char* icon, const char* name) {
        auto* button = new QToolButton(toolbarBg_);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setIcon(panelIcon(icon));
        button->setIconSize(QSize(16, 16));
        button->hide();
        return button;
    };
    editButton_ = makeButton("ui_edit", "NoteQuickEditButton");
    editButton_->setToolTip(localizedString(QStringLiteral("panel.notes.menu.quickEdit")));
    deleteButton_ = makeButton("ui_delete", "NoteDeleteButton");
    deleteButton_->setToolTip(localizedString(QStringLiteral("ui.delete")));
    strip->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    strip->addStretch(1);
    strip->addWidget(editButton_);
    strip->addWidget(deleteButton_);
    column->addWidget(toolbarBg_);
    // The ids are read at the click and not when the button is made, so they are those of the note
    // last given to setNote.
    connect(editButton_, &QToolButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->quickEditNote(note_.id, note_.itemID);
    });
    connect(deleteButton_, &QToolButton::clicked, this, [this] {
        if (coordinator_)
            coordinator_->deleteNote(note_.id, note_.itemID);
    });

    editor_ =
        new NoteEditorTextView(false, DevicePreference::shared().payload().notePanelHideControlChars, this);
    editor_->setObjectName(QStringLiteral("NotePanelListItemEditor"));
    editor_->setTextContainerOrigin(QPoint(18, 6));
    editor_->setTextContainerInset(QSize(6, 6));
    editor_->setReadOnly(true);
    editor_->setDrawsBackground(false);
    editor_->setDelegate(this);
    editor_->setString(note_.markdown);
    column->addWidget(editor_, 1);

    // Comes last in the constructor, because the callback uses the separator, the label and the
    // editor. The whole note is formatted again once the palette has its new colour, so the order
    // of these two steps matters.
    useUITheme<LvTheme>(this, [](NotePanelListItem* self, const LvTheme& theme) {
        const auto panel = theme.library().panel;
        self->separator_->setColor(panel.separator);
        QPalette p = self->timeLabel_->palette();
        p.setColor(QPalette::WindowText, panel.label);
        self->timeLabel_->setPalette(p);
        QPalette text = self->editor_->palette();
        text.setColor(QPalette::Text, panel.foreground);
        self->editor_->setPalette(text);
        self->editor_->formatter().refresh(CMRange{0, self->editor_->string().size()});
    });
}

// The editor is a child widget and is deleted by the QWidget destructor, after this class's part
// is gone. Without a delegate it can't call back into an item that is half destroyed.
NotePanelListItem::~NotePanelListItem() {
    editor_->setDelegate(nullptr);
}

void NotePanelListItem::setSeparatorHeight(int height) {
    separator_->setHeight(double(height));
}

// An invalid date gives an empty text, and updateNotes takes an empty label as a reason to set it
// again.
QString NotePanelListItem::dateText(const QDateTime& date) {
    if (!date.isValid())
        return {};
    // Making an ICU format is costly and one should not be shared between threads, so each thread
    // makes its own at its first call and keeps it, with the default locale of that moment. If ICU
    // can't make one, Qt's short date is used.
    thread_local std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format)
        return QLocale().toString(date.date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate counts milliseconds since the epoch as a double, so the value from Qt fits without
    // scaling.
    format->format(UDate(double(date.toMSecsSinceEpoch())), text);
    return icutext::fromIcu(text);
}

// The 12 equals the text view's inset of 6 above and below. Text 100 high in an item with a
// separator gives 100 + 12 + 36 + 1 = 149, and in the first item, which has no separator, 148.
QSize NotePanelListItem::sizeHint() const {
    return {0, editor_->usedHeight() + 12 + stripHeight + (separator_->height().value_or(0) > 0 ? 1 : 0)};
}

// Only looks on: the event is passed to the base class and still reaches the strip. Moving onto a
// button sends the strip no Leave, as Qt counts child widgets as part of it, so the buttons don't
// vanish under the pointer.
bool NotePanelListItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toolbarBg_) {
        if (event->type() == QEvent::Enter) {
            // Asked each time the pointer comes in, since handlers in the registry come and go.
            editButton_->setEnabled(coordinator_ && coordinator_->canQuickEdit());
            editButton_->show();
            deleteButton_->show();
        } else if (event->type() == QEvent::Leave) {
            editButton_->hide();
            deleteButton_->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* NotePanelListItem::makeMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("NotePanelListMenu"));
    const QString itemID = note_.itemID;
    const QString noteID = note_.id;
    // The actions copy this weak pointer and the two ids, so a chosen command does nothing if the
    // coordinator has gone.
    QPointer<NotePanelListCoordinator> coordinator = coordinator_;
    QAction* quickEdit = menu->addAction(localizedString(QStringLiteral("panel.notes.menu.quickEdit")), [=] {
        if (coordinator)
            coordinator->quickEditNote(noteID, itemID);
    });
    quickEdit->setEnabled(coordinator && coordinator->canQuickEdit());
    QAction* edit = menu->addAction(localizedString(QStringLiteral("ui.edit")), [=] {
        if (coordinator)
            coordinator->editNote(noteID, itemID);
    });
    edit->setEnabled(coordinator && coordinator->canEdit());
    menu->addAction(localizedString(QStringLiteral("ui.delete")), [=] {
        if (coordinator)
            coordinator->deleteNote(noteID, itemID);
    });
    menu->addSeparator();
    // The only action that needs the item itself, for its window. The menu is a child of the item,
    // so the item is there as long as the action is.
    QAction* exportNote = menu->addAction(localizedString(QStringLiteral("ui.export")), [=, this] {
        if (coordinator)
            coordinator->exportNote(noteID, window());
    });
    exportNote->setEnabled(NotePanelListCoordinator::canExport());
    return menu;
}

// Answers only for links with the library's own scheme, and only while the store and its database
// are there. The scheme is cut off before the database expands the rest, so the scheme followed by
// a/b.png is looked up as a/b.png.
std::optional<QUrl> NotePanelListItem::fileURL(const QString& attachmentLink) {
    static const QString scheme = QStringLiteral("vidur://");
    if (!attachmentLink.startsWith(scheme) || !coordinator_)
        return std::nullopt;
    const auto store = coordinator_->store();
    if (!store || !store->database())
        return std::nullopt;
    QString path = attachmentLink;
    path.remove(scheme);
    return store->database()->expandAttachmentURL(path, false);
}

void NotePanelListCoordinator::exportNote(const QString& noteID, QWidget* window) {
    // The pointer to the exporter is a temporary, so work that goes on after begin has to keep the
    // exporter alive by itself.
    if (const auto store = store_.lock())
        std::make_shared<NoteExporter>(store, QStringList{noteID})->begin(window);
}

// A new text layout changes usedHeight and so the height of the row, which updateGeometry reports.
// The column is invalidated again in a later turn of the main queue, when the item may be gone.
// Having a parent doesn't prove it is still listed, since a removed item keeps its parent until it
// is deleted, so the coordinator's items are asked.
void NotePanelListItem::noteTextViewDidCompleteLayout() {
    updateGeometry();
    QPointer<NotePanelListItem> self(this);
    dispatch::DispatchQueue::main().async([self] {
        // An item that has left the list by then has nothing to reflect.
        if (!self || !self->coordinator_ || !self->coordinator_->items().contains(self.data()))
            return;
        if (QWidget* stack = self->parentWidget(); stack && stack->layout())
            stack->layout()->invalidate();
    });
}

QMenu* NotePanelListItem::contextMenu(const QPoint&) {
    return makeMenu();
}

void NotePanelListItem::textDidChange() {
    if (!coordinator_)
        return;
    QScrollArea* scroll = coordinator_->scrollView();
    if (!scroll || !scroll->viewport())
        return;
    // The part of the note the user sees now, in the text view's coordinates.
    const QRect visible(editor_->mapFrom(scroll->viewport(), QPoint(0, 0)), scroll->viewport()->size());
    // With the note's top 250 above a viewport 600 high, the view shows 250 to 849 of the note. If
    // the note is 700 high, the cut leaves 250 to 699, and that is what the list later scrolls
    // back to.
    const QRect displayRect = visible.intersected(editor_->rect());
    // note_ still has the old text, so the new one goes along separately. The item takes it over
    // when the saved note comes back through updateNotes.
    coordinator_->saveNote(note_, editor_->string(), displayRect);
}

} // namespace lv
