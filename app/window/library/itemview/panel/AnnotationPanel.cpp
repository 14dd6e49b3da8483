/*
 * Lays out a toolbar, a separator, the annotation list and a message label, and keeps them in step
 * with a model. Each changed signal of the model runs refresh, which reads the whole state again
 * instead of applying a difference. An export goes from the button to the chooser, then with the
 * chosen path to the model, which writes the file. The settings menu only flips device
 * preferences; their effect comes back through the model's signal. The model, list, button and
 * label must exist before the first refresh.
 */
#include "app/window/library/itemview/panel/AnnotationPanel.h"

#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/themes/LvTheme.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/LvLibLogger.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace lv {

// One chooser is shared by all panels. Setting it does not update a panel already shown: the
// button's state is read in refresh, so it changes with the next signal of the model.
AnnotationPanel::ExportChooser& AnnotationPanel::exportChooser() {
    static ExportChooser chooser;
    return chooser;
}

AnnotationPanel::AnnotationPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent) {
    setAutoFillBackground(true);
    // The model is a child of the panel, so the raw pointer stays valid as long as the panel
    // lives.
    model_ = new AnnotationPanelModel(store, this);
    list_ = std::make_unique<AnnotationListCoordinator>(actions);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(30);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(2);
    // The stretch comes first and pushes both buttons to the right edge.
    row->addStretch(1);
    // The callbacks hold the panel weakly, so a late call after its deletion does nothing.
    QPointer<AnnotationPanel> self(this);
    exportButton_ = new ItemPanelToolbarButton(QStringLiteral("panel/pnl_export"),
                                               localizedString(QStringLiteral("panel.anno.button.export")),
                                               false, [self](QPointF) {
                                                   if (self)
                                                       self->beginExport();
                                               });
    configButton_ = new ItemPanelToolbarButton(QStringLiteral("panel/pnl_config"),
                                               localizedString(QStringLiteral("panel.anno.button.config")),
                                               false, [self](QPointF at) {
                                                   if (self)
                                                       self->showConfigMenu(at);
                                               });
    row->addWidget(exportButton_);
    row->addWidget(configButton_);
    column->addWidget(toolbar);

    separator_ = new QWidget(this);
    separator_->setFixedHeight(1);
    // A plain widget paints its palette's Window colour only with this flag; the theme callback
    // below sets that colour.
    separator_->setAutoFillBackground(true);
    column->addWidget(separator_);

    // The list stays in place while there is nothing to list, keeping its state.
    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    // The list and the message have the same stretch, and refresh hides what is not needed, so the
    // one left visible fills the area.
    stack->addWidget(list_->scrollView(), 1);
    message_ = new QLabel(content);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setContentsMargins(16, 16, 16, 16);
    QFont font = message_->font();
    font.setPixelSize(15);
    message_->setFont(font);
    stack->addWidget(message_, 1);
    column->addWidget(content, 1);

    useUITheme<LvTheme>(this, [](AnnotationPanel* panel, const LvTheme& theme) {
        const auto colors = theme.library().panel;
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, colors.background);
        panel->setPalette(p);
        QPalette s = panel->separator_->palette();
        s.setColor(QPalette::Window, colors.separator);
        panel->separator_->setPalette(s);
        QPalette m = panel->message_->palette();
        m.setColor(QPalette::WindowText, colors.foreground);
        panel->message_->setPalette(m);
    });

    // Whatever the model signalled while it was being built came before this connection, so the
    // first state is fetched by the direct call.
    connect(model_, &AnnotationPanelModel::changed, this, &AnnotationPanel::refresh);
    refresh();
}

AnnotationPanel::~AnnotationPanel() {
    // The list's view is ours (in the layout); the coordinator goes first.
    list_.reset();
}

void AnnotationPanel::refresh() {
    const bool empty = model_->annotations().empty();
    // The list is updated even when there are no entries, so it does not keep cards of an earlier
    // selection behind the message.
    list_->update(model_->annotations(), model_->showTitle(), false);
    list_->scrollView()->setVisible(!empty);
    exportButton_->setVisible(!empty);
    // Waits for the export panel: shown, but disabled.
    const bool canChoose = bool(exportChooser());
    exportButton_->setEnabled(canChoose);
    // The check for an existing effect keeps repeated refreshes from making a new one each time.
    // The button owns the effect, and setting null deletes it.
    if (!canChoose && !exportButton_->graphicsEffect()) {
        auto* dim = new QGraphicsOpacityEffect(exportButton_);
        dim->setOpacity(0.35);
        exportButton_->setGraphicsEffect(dim);
    } else if (canChoose) {
        exportButton_->setGraphicsEffect(nullptr);
    }
    switch (model_->message()) {
    case AnnotationPanelModel::Message::indexing:
        message_->setText(localizedString(QStringLiteral("panel.anno.indexing")));
        break;
    case AnnotationPanelModel::Message::empty:
        message_->setText(localizedString(QStringLiteral("panel.anno.empty")));
        break;
    case AnnotationPanelModel::Message::none:
        message_->clear();
        break;
    }
    // Before the first result there may be neither entries nor a message; then both the list and
    // the label are hidden.
    message_->setVisible(model_->message() != AnnotationPanelModel::Message::none);
}

void AnnotationPanel::beginExport() {
    const auto& chooser = exportChooser();
    // Checked again at the click, since the chooser can have been cleared after the last refresh.
    if (!chooser)
        return;
    // The answer can come long after this method has returned, so the panel is looked up again
    // then; no path means the user cancelled.
    QPointer<AnnotationPanel> self(this);
    chooser(window(), [self](std::optional<QString> path) {
        if (self && path)
            self->exportAnnotations(*path);
    });
}

bool AnnotationPanel::exportAnnotations(const QString& path) {
    // The model returns an error text on failure and nothing on success, so a filled value is the
    // bad case here.
    if (const auto error = model_->exportTo(path)) {
        logError(QStringLiteral("[AnnoPanel] Failed to export: ") + *error);
        QMessageBox::warning(window(), localizedString(QStringLiteral("panel.anno.export.failed")), *error);
        return false;
    }
    // Revealing is optional: without a handler the export still counts as done.
    if (const auto& reveal = Workspace::shared().revealFiles)
        reveal({path});
    return true;
}

void AnnotationPanel::showConfigMenu(QPointF windowLocation) {
    QWidget* host = window();
    if (!host)
        return;
    // The menu can live on the stack because exec returns only after it has closed.
    AnnoConfigMenu menu(this);
    menu.exec(host->mapToGlobal(windowLocation.toPoint()));
}

AnnoConfigMenu::AnnoConfigMenu(QWidget* parent) : QMenu(parent) {
    // The check marks are read once, which is enough for a menu built anew for each showing.
    const auto& payload = DevicePreference::shared().payload();
    title_ = addAction(localizedString(QStringLiteral("panel.anno.showTitle")), this,
                       [] { AnnotationPanelModel::toggleTitle(); });
    title_->setCheckable(true);
    // setChecked emits toggled but not triggered, so filling in the state does not run the action
    // and flip the setting.
    title_->setChecked(payload.showAnnotationTitle);
    shape_ = addAction(localizedString(QStringLiteral("panel.anno.showShape")), this,
                       [] { AnnotationPanelModel::toggleShape(); });
    shape_->setCheckable(true);
    shape_->setChecked(payload.showAnnotationShape);
}

} // namespace lv
