/*
 * Lists the installed citation styles in a table and takes dropped style files into the shared
 * catalogue. The pane's constructor wires everything up: the table gets a model subscribed to
 * CSLManager, and the drop zone around it gets a target that hands file paths to
 * CSLManager::addStyle(). The drop code does not touch the model. A new style reaches the table
 * when the manager publishes a list and the model swaps in the whole of it.
 */
#include "app/preferences/PrefCitationStyle.h"

#include "app/component/declarative/Droppable.h"
#include "app/util/Alerts.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "lib/text/citation/CSLManager.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace lv {

// Keeps a reference to the manager and unsubscribes through it in the destructor, so the manager
// must outlive the model.
StyleTableModel::StyleTableModel(CSLManager& manager, QObject* parent)
    : QAbstractTableModel(parent), manager_(manager) {
    // The callback holds a QPointer instead of `this`, so a list that arrives after the model is
    // gone is dropped.
    QPointer<StyleTableModel> self(this);
    token_ = manager_.subscribe([self](const QList<CSLStyle>& styles) {
        if (!self)
            return;
        // A new list may add, remove or reorder rows, so the model resets instead of reporting
        // single changes. The assignment has to sit between begin and end, or views would keep
        // indexes into the old list.
        self->beginResetModel();
        self->styles_ = styles;
        self->endResetModel();
    });
}

StyleTableModel::~StyleTableModel() {
    manager_.unsubscribe(token_);
}

int StyleTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: Qt asks for the children of a cell with a valid parent, and there are
    // none.
    return parent.isValid() ? 0 : int(styles_.size());
}

int StyleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QString StyleTableModel::updatedText(const QDateTime& mtime) {
    // The shift to local time comes before the date is taken: 23:30 UTC on 1 March is "
    // 2024-03-02" at UTC+2. A null time leaves just the space.
    return QLatin1Char(' ') + mtime.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QVariant StyleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= styles_.size())
        return {};
    const CSLStyle& style = styles_.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 1 ? updatedText(style.mtime) : QLatin1Char(' ') + style.name;
    // The name column elides long names, so its tooltip gives the full name, without the leading
    // space of the cell.
    if (role == Qt::ToolTipRole && index.column() == 0)
        return style.name;
    return {};
}

QVariant StyleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QLatin1Char(' ') + localizedString(section == 1 ? QStringLiteral("pref.style.section.updated")
                                                           : QStringLiteral("pref.style.section.name"));
}

StyleDropTarget::StyleDropTarget(QWidget* alertParent) : alertParent_(alertParent) {}

StyleDropTarget::Outcome
StyleDropTarget::addStyles(const QList<QUrl>& urls,
                           const std::function<std::optional<QString>(const QString&)>& add) {
    Outcome outcome;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // suffix() is what follows the last dot, compared with case: "a.b.csl" passes, "a.CSL" is
        // passed over without counting as a failure.
        if (QFileInfo(path).suffix() != QLatin1String("csl"))
            continue;
        // `add` returns a reason on failure and nothing on success. Two ".csl" files of which one
        // is refused, plus a ".txt", give added = 1 and one failure line.
        if (const auto reason = add(path))
            outcome.failures << QFileInfo(path).fileName() + QStringLiteral(": ") + *reason;
        else
            ++outcome.added;
    }
    return outcome;
}

QStringList StyleDropTarget::acceptedTypes() const {
    return {QStringLiteral("text/uri-list")};
}

// Answers copy without looking at what is dragged; files are sorted out in performDrop().
DragOperation StyleDropTarget::draggingEntered(const DropInfo&) {
    return DragOperation::copy;
}

DragOperation StyleDropTarget::draggingUpdated(const DropInfo&) {
    return DragOperation::copy;
}

bool StyleDropTarget::performDrop(const DropInfo& info) {
    if (!info.mimeData || !info.mimeData->hasUrls())
        return false;
    const Outcome outcome = addStyles(
        info.mimeData->urls(), [](const QString& path) { return CSLManager::shared().addStyle(path); });
    // A mixed drop does both: the alert names the refused files and the result is still true for
    // those added.
    if (!outcome.failures.isEmpty())
        showAlert(alertParent_, localizedString(QStringLiteral("pref.style.addFailed")),
                  outcome.failures.join(QLatin1Char('\n')));
    return outcome.added > 0;
}

PrefCitationStyle::PrefCitationStyle(QWidget* parent) : QWidget(parent), table_(new QTableView) {
    setObjectName(QStringLiteral("PrefCitationStyle"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(localizedString(QStringLiteral("pref.style.installed"))));
    header->addStretch(1);
    auto* more = new QPushButton(localizedString(QStringLiteral("pref.style.getMore")));
    more->setObjectName(QStringLiteral("pref.style.getMore"));
    connect(more, &QPushButton::clicked, this, [] {
        if (Workspace::shared().openURL)
            Workspace::shared().openURL(QUrl(QStringLiteral("https://www.zotero.org/styles")));
    });
    header->addWidget(more);
    layout->addLayout(header);

    table_->setObjectName(QStringLiteral("styleTable"));
    // The table is the model's parent, so the model, and with it the subscription, ends with the
    // table.
    table_->setModel(new StyleTableModel(CSLManager::shared(), table_));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setSortingEnabled(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table_->horizontalHeader()->resizeSection(1, 100);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    auto* drop = new Droppable(table_, localizedString(QStringLiteral("Drop to add style.")),
                               std::make_shared<StyleDropTarget>(this), 0);
    drop->setFixedHeight(400);
    layout->addWidget(drop);
    auto* hint = new QLabel(localizedString(QStringLiteral("pref.style.hint")));
    hint->setWordWrap(true);
    // Disabled just to draw the text dimmed.
    hint->setEnabled(false);
    layout->addWidget(hint);
}

} // namespace lv
