/*
 * Draws the open library's name as a rounded label and offers its folder path as a popup menu. The
 * name is looked up through the enclosing LibraryWindow, its controller and its document, so it
 * can be read only once the widget sits in such a window; show and parent changes therefore
 * trigger updateName. The menu takes the document's file path, splits it into one entry per level,
 * and passes the chosen path to the replaceable reveal function.
 */
#include "app/window/library/LibraryToolbarDocumentName.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeUser.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace lv {

// Until a document is found the name is the toolbar item's generic label, which gives the widget a
// sensible size from the start.
LibraryToolbar::DocumentName::DocumentName(QWidget* parent)
    : QWidget(parent), name_(LibraryToolbar::label(QStringLiteral("toolbar.documentName"))) {
    reveal = [](const QString& path) {
        if (Workspace::shared().revealFiles)
            Workspace::shared().revealFiles({path});
    };
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A theme change needs only a repaint, since the size depends on the font and the name.
    useUITheme<LvTheme>(this, [](DocumentName* self, const LvTheme&) { self->update(); });
}

QFont LibraryToolbar::DocumentName::nameFont() {
    QFont font;
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

std::vector<LibraryToolbar::DocumentName::PathEntry>
LibraryToolbar::DocumentName::pathEntries(const QString& filePath) {
    std::vector<PathEntry> entries;
    if (filePath.isEmpty())
        return entries;
    // Cleaning removes a trailing slash, which would otherwise give the first entry an empty
    // title.
    QString path = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    while (true) {
        const QString title = path == QLatin1String("/") ? QStringLiteral("/") : QFileInfo(path).fileName();
        entries.push_back({title, path});
        if (path == QLatin1String("/"))
            break;
        // For /data/books/My the entries are My, books, data and "/". At /data the last slash is
        // at 0, so the path becomes "/" and the next round ends the loop.
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        path = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    }
    return entries;
}

QString LibraryToolbar::DocumentName::documentFile() const {
    auto* window = qobject_cast<LibraryWindow*>(this->window());
    LibraryWindowController* controller = window ? window->controller() : nullptr;
    LibraryDocument* document = controller ? controller->document() : nullptr;
    return document ? document->fileURL() : QString();
}

void LibraryToolbar::DocumentName::updateName() {
    auto* window = qobject_cast<LibraryWindow*>(this->window());
    LibraryWindowController* controller = window ? window->controller() : nullptr;
    LibraryDocument* document = controller ? controller->document() : nullptr;
    if (!document)
        return;
    const QString name = LibraryWindowController::windowTitleForDocumentDisplayName(document->displayName());
    if (name == name_)
        return;
    name_ = name;
    // The size policy is fixed, so the layout must be told that sizeHint has changed before the
    // longer or shorter name can fit.
    updateGeometry();
    update();
}

QSize LibraryToolbar::DocumentName::sizeHint() const {
    const QFontMetrics metrics(nameFont());
    // A name 80 pixels wide asks for 100; the 14 extra pixels of height are shared above and below
    // the text when it is painted.
    return {metrics.horizontalAdvance(name_) + 20, metrics.height() + 14};
}

void LibraryToolbar::DocumentName::paintEvent(QPaintEvent*) {
    const auto titlebar = theme().library().titlebar;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    painter.setClipPath(clip);
    painter.fillRect(rect(), titlebar.docButtonBg);
    painter.setFont(nameFont());
    painter.setPen(titlebar.docButtonFg);
    const QFontMetrics metrics(nameFont());
    // Flush left, the background running on 20 pixels after the name.
    const int h = metrics.height();
    const QRect text(0, (height() - h) / 2, width(), h);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(name_, Qt::ElideRight, width()));
}

void LibraryToolbar::DocumentName::mousePressEvent(QMouseEvent* event) {
    const bool withKey = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && withKey)) {
        showPathMenu();
        event->accept();
        return;
    }
    // A plain click does nothing and goes no further (no window drag, no maximise).
    event->accept();
}

bool LibraryToolbar::DocumentName::event(QEvent* event) {
    // The base class handles the event first; on ParentChange, window() may now lead to a
    // different library, so the name is read again.
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        updateName();
    return result;
}

QMenu* LibraryToolbar::DocumentName::showPathMenu() {
    const QString file = documentFile();
    if (file.isEmpty())
        return nullptr;
    // The earlier menu deletes itself on close, which leaves the pointer null and makes this a
    // no-op; one that still exists is replaced.
    delete menu_.data();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QFileIconProvider icons;
    for (const PathEntry& entry : pathEntries(file)) {
        QAction* action = menu->addAction(icons.icon(QFileInfo(entry.path)), entry.title);
        action->setCheckable(false);
        action->setData(entry.path);
        // The path is captured by value because the entries are gone by the time an action is
        // chosen.
        connect(action, &QAction::triggered, this, [this, path = entry.path] {
            if (reveal)
                reveal(path);
        });
    }
    menu_ = menu;
    // popup returns at once, so the caller gets the menu while it is open.
    menu->popup(mapToGlobal(QPoint(menuX, menuY)));
    return menu;
}

} // namespace lv
