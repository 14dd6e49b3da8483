/*
 * Lays out the rule rows above a bar with the collapse header, Save and Search, and passes the
 * user's commands to QueryEditorModel. Buttons and published actions end in the same two model
 * calls, while changes to the rows come back through a listener that refreshes the header. The
 * model owns the rows and the view only refers to them, which fixes the order of destruction. The
 * rows are also stored when the library is about to close, while its store can still be reached.
 */
#include "app/window/library/itemview/table/queryeditor/QueryEditor.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/ActionRegistry.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/queryeditor/RuleEditorView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTransform>
#include <QVBoxLayout>

namespace lv {

QueryEditor::QueryEditor(const std::shared_ptr<LvDbStore>& store, ActionRegistry* actions, QWidget* parent)
    : QWidget(parent), store_(store), model_(std::make_unique<QueryEditorModel>(store)) {
    setObjectName(QStringLiteral("QueryEditor"));
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto& rules = model_->ruleEditor();
    // The view keeps working on objects owned by model_, so it must be deleted before the model;
    // the destructor sees to that.
    rulesView_ = new RuleEditorView(rules.editor(), rules, this);
    column->addWidget(rulesView_);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(30);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    header_ = new QWidget(bar);
    header_->setObjectName(QStringLiteral("QueryEditorHeader"));
    header_->setCursor(Qt::PointingHandCursor);
    // The header is a plain QWidget without a click signal, so eventFilter watches its mouse
    // events. Its stretch of 1 in the bar makes the whole width left of the buttons clickable.
    header_->installEventFilter(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    arrow_ = new QLabel(header_);
    arrow_->setFixedSize(16, 16);
    text_ = new QLabel(header_);
    text_->setObjectName(QStringLiteral("QueryEditorTitle"));
    text_->setTextFormat(Qt::RichText);
    // A click anywhere on the header toggles, the texts included.
    arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(arrow_);
    headerRow->addWidget(text_);
    headerRow->addStretch(1);
    row->addWidget(header_, 1);
    auto* save = new QPushButton(localizedString(QStringLiteral("action.save")), bar);
    save->setObjectName(QStringLiteral("QueryEditorSave"));
    auto* search = new QPushButton(localizedString(QStringLiteral("action.search")), bar);
    search->setObjectName(QStringLiteral("QueryEditorSearch"));
    row->addWidget(save);
    row->addWidget(search);
    column->addWidget(bar);
    line_ = new QWidget(this);
    line_->setFixedHeight(1);
    // A plain child widget paints its palette's Window colour only with this set; applyTheme
    // colours the line that way.
    line_->setAutoFillBackground(true);
    column->addWidget(line_);

    connect(save, &QPushButton::clicked, this, [this] { model_->save(); });
    connect(search, &QPushButton::clicked, this, [this] { model_->search(); });
    // Blocks until the user answers. Anything but Save, closing the box included, returns false,
    // and the model then leaves the stored group as it is.
    model_->confirmReplace = [this](const QString&) {
        QMessageBox ask(QMessageBox::Warning, localizedString(QStringLiteral("query.replaceRule.title")),
                        localizedString(QStringLiteral("query.replaceRule.message")),
                        QMessageBox::Save | QMessageBox::Cancel, this);
        ask.setDefaultButton(QMessageBox::Cancel);
        return ask.exec() == QMessageBox::Save;
    };
    rules.editor().addChangeListener([this] { refreshHeader(); });

    if (actions) {
        // The callbacks can be held outside the panel, so they go through a QPointer, which reads
        // null once the panel is destroyed.
        const QPointer<QueryEditor> weak(this);
        auto saveAction = ActionRegistry::Publisher::make(actions, QByteArrayLiteral("saveAdvSearch:"));
        auto searchAction = ActionRegistry::Publisher::make(actions, QByteArrayLiteral("performAdvSearch:"));
        cancelBag_.push_back(saveAction->sink([weak](const ActionSender&) {
            if (weak)
                weak->model_->save();
        }));
        cancelBag_.push_back(searchAction->sink([weak](const ActionSender&) {
            if (weak)
                weak->model_->search();
        }));
        // Kept as members so that both publishers last as long as the panel.
        publishers_ = {saveAction, searchAction};
    }
    // Closing the library ends the panel after its store; keep the rows first.
    connect(&DocumentCenter::shared(), &DocumentCenter::documentWillClose, this,
            [this](LibraryDocument* document) {
                // The signal comes for every document, so only the one whose window is bound to
                // this panel's store counts. Closing another library leaves this panel's last
                // query alone.
                const auto store = store_.lock();
                if (store && document && document->windowController() &&
                    document->windowController()->boundStore() == store)
                    model_->storeLastQuery();
            });

    useUITheme<LvTheme>(this, [](QueryEditor* self, const LvTheme&) { self->applyTheme(); });
    applyTheme();
    refreshHeader();
}

// The order matters. Subscriptions go first so that no action arrives during teardown, then the
// rows are stored while they still exist. The view is deleted by hand because QWidget would delete
// its children only after the members, model_ among them, are gone.
QueryEditor::~QueryEditor() {
    cancelBag_.clear();
    model_->storeLastQuery();
    // The view listens to the rows; it goes before them.
    delete rulesView_;
}

// Can be called again: a factory already installed is kept. The panel is created without a parent,
// so whoever calls the factory has to place it in a widget or delete it.
void QueryEditor::install() {
    if (!ItemTable::queryEditorFactory())
        ItemTable::queryEditorFactory() = [](const std::shared_ptr<LvDbStore>& store,
                                             LibraryActions* actions) -> QWidget* {
            return new QueryEditor(store, actions);
        };
    SidebarOutlineViewController::queryEditorAvailable() = true;
}

// Only the view is hidden. The rows stay in the model, so Save and Search work the same on a
// collapsed panel.
void QueryEditor::setShrunk(bool shrink) {
    shrink_ = shrink;
    rulesView_->setVisible(!shrink);
    refreshHeader();
}

bool QueryEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        setShrunk(!shrink_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QueryEditor::refreshHeader() {
    if (shrink_) {
        // The label renders rich text, so the plain title is escaped first. With no condition rows
        // the title is empty and only the arrow is left.
        text_->setText(model_->title().toHtmlEscaped());
    } else {
        text_->setText(localizedString(QStringLiteral("Hold ")) + QStringLiteral("<b>") +
                       localizedString(QStringLiteral("⌥")).toHtmlEscaped() + QStringLiteral("</b>") +
                       localizedString(QStringLiteral(" to add group")));
    }
    // Starts from the icon on each call, so rotation and tint never build up over several
    // refreshes.
    QPixmap arrow = QIcon(QStringLiteral(":/lv/images/panel/ui_expand.svg")).pixmap(16, 16);
    if (shrink_)
        arrow = arrow.transformed(QTransform().rotate(180));
    // A template image: drawn in the text colour of the theme.
    QPainter tint(&arrow);
    // SourceIn replaces the colour but keeps the pixmap's alpha: clear pixels stay clear and
    // half-transparent edges stay half-transparent.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(arrow.rect(), palette().color(QPalette::WindowText));
    // The painter has to finish before the pixmap is copied into the label.
    tint.end();
    arrow_->setPixmap(arrow);
}

void QueryEditor::applyTheme() {
    const auto colours = theme().library();
    QPalette p = palette();
    p.setColor(QPalette::Window, colours.table.queryEditorBg);
    setPalette(p);
    // Follows setPalette because the arrow is tinted with a colour from this widget's palette.
    refreshHeader();
    QPalette lp = line_->palette();
    lp.setColor(QPalette::Window, colours.table.borderColor);
    line_->setPalette(lp);
}

} // namespace lv
