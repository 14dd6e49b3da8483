#include "app/component/noteeditor/ExportPanel.h"

#include "app/util/ChooseFiles.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>

namespace lv {

const ExportPanel::Format& ExportPanel::Format::plainText() {
    static const Format format{localizedString(QStringLiteral("exportPanel.format.plainText")),
                               QStringLiteral("txt")};
    return format;
}

ExportPanel::ExportPanel(const std::optional<QString>& fileName, const QList<Format>& formats,
                         const QString& autoSaveName)
    : autoSaveName_(autoSaveName), formats_(formats), saveMode_(fileName.has_value()) {
    QSettings settings;
    const QVariant rememberedFormat = settings.value(formatKeyPrefix + autoSaveName_);
    int selectedIndex = -1;
    for (int i = 0; i < formats_.size(); ++i) {
        // The first format unless a later one is the one remembered; the last match wins.
        if (i == 0 ||
            (rememberedFormat.isValid() && rememberedFormat.toString() == formats_.at(i).pathExtension)) {
            selectedIndex = i;
            selectedFormat_ = formats_.at(i);
        }
    }
    const QVariant rememberedPath = settings.value(pathKeyPrefix + autoSaveName_);

    dialog_ = new QFileDialog();
    useOwnFileDialog(*dialog_);
    // Without a remembered folder the dialog starts at home, as the program's other save dialogs do.
    const bool remembered = rememberedPath.isValid() && !rememberedPath.toString().isEmpty();
    dialog_->setDirectory(remembered ? rememberedPath.toString() : QDir::homePath());

    if (saveMode_) {
        dialog_->setAcceptMode(QFileDialog::AcceptSave);
        dialog_->setFileMode(QFileDialog::AnyFile);
        allowedExtension_ = selectedFormat_ ? selectedFormat_->pathExtension : QFileInfo(*fileName).suffix();
        if (!formats_.isEmpty()) {
            QStringList filters;
            for (const Format& format : formats_)
                filters << nameFilter(format);
            dialog_->setNameFilters(filters);
            dialog_->selectNameFilter(filters.at(selectedIndex));
            connect(dialog_, &QFileDialog::filterSelected, this,
                    [this](const QString& filter) { selectFormat(dialog_->nameFilters().indexOf(filter)); });
        } else if (!allowedExtension_.isEmpty()) {
            dialog_->setNameFilter(QStringLiteral("(*.%1)").arg(allowedExtension_));
        }
        dialog_->setDefaultSuffix(allowedExtension_);
        // The name shows with its extension, so a change of format changes it in place.
        QString name = *fileName;
        if (!allowedExtension_.isEmpty() && QFileInfo(name).suffix() != allowedExtension_)
            name += u'.' + allowedExtension_;
        dialog_->selectFile(name);
    } else {
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        dialog_->setFileMode(QFileDialog::Directory);
        dialog_->setOption(QFileDialog::ShowDirsOnly);
        if (!formats_.isEmpty()) {
            auto* accessory = new QWidget(dialog_);
            accessory->setObjectName(QStringLiteral("ExportPanelAccessory"));
            accessory->setMinimumSize(200, 40);
            auto* row = new QHBoxLayout(accessory);
            row->addStretch(1);
            auto* label = new QLabel(localizedString(QStringLiteral("exportPanel.format.label")), accessory);
            formatBox_ = new QComboBox(accessory);
            label->setBuddy(formatBox_);
            for (const Format& format : formats_)
                formatBox_->addItem(format.title);
            formatBox_->setCurrentIndex(selectedIndex);
            row->addWidget(label);
            row->addWidget(formatBox_);
            row->addStretch(1);
            connect(formatBox_, &QComboBox::activated, this, &ExportPanel::selectFormat);
            if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout()))
                grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
            else if (dialog_->layout())
                dialog_->layout()->addWidget(accessory);
        }
    }
    connect(dialog_, &QDialog::finished, this, &ExportPanel::finish);
}

ExportPanel::~ExportPanel() {
    // Released by a pending call at the application's teardown, the dialog goes
    // with the process: deleted then, it would post its settings into the event
    // queue being torn down, which waits on itself.
    if (QCoreApplication::closingDown())
        return;
    delete dialog_.data();
}

QString ExportPanel::nameFilter(const Format& format) const {
    return QStringLiteral("%1 (*.%2)").arg(format.title, format.pathExtension);
}

void ExportPanel::selectFormat(int index) {
    if (index < 0 || index >= formats_.size())
        return;
    selectedFormat_ = formats_.at(index);
    if (saveMode_ && dialog_) {
        allowedExtension_ = selectedFormat_->pathExtension;
        dialog_->setDefaultSuffix(allowedExtension_);
    }
}

void ExportPanel::begin(QWidget* window, Completion completion) {
    completion_ = std::move(completion);
    keepAlive_ = shared_from_this();
    if (window)
        dialog_->setParent(window, dialog_->windowFlags() | Qt::Dialog);
    // A sheet: modal for its window only, and the call returns at once.
    dialog_->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog_->open();
}

void ExportPanel::finish(int result) {
    // Released after the dialog's own event, never inside it: this may be the
    // last holder, and the dialog goes with the panel while Return in one of its
    // fields is still being handled.
    const std::shared_ptr<ExportPanel> self = std::move(keepAlive_);
    const auto releaseLater = qScopeGuard([self] { QTimer::singleShot(0, qApp, [self] {}); });
    const Completion completion = std::move(completion_);
    const QStringList chosen = dialog_ ? dialog_->selectedFiles() : QStringList();
    if (dialog_)
        dialog_->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
        if (completion)
            completion(std::nullopt, std::nullopt);
        return;
    }
    QSettings settings;
    if (selectedFormat_)
        settings.setValue(formatKeyPrefix + autoSaveName_, selectedFormat_->pathExtension);
    if (const QString folder = dialog_->directory().absolutePath(); !folder.isEmpty())
        settings.setValue(pathKeyPrefix + autoSaveName_, folder);

    QString path = chosen.front();
    if (saveMode_) {
        // Only the allowed extension: a name typed with another gets it added.
        if (!allowedExtension_.isEmpty() && QFileInfo(path).suffix() != allowedExtension_)
            path += u'.' + allowedExtension_;
    } else if (!path.endsWith(u'/')) {
        path += u'/';
    }
    if (completion)
        completion(QUrl::fromLocalFile(path), selectedFormat_);
}

void ExportPanel::copyFile(const QUrl& source, const std::optional<QUrl>& destination) {
    if (!destination)
        return;
    const QString from = source.toLocalFile();
    const QString to = destination->toLocalFile();
    if (QFileInfo::exists(to)) {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            return;
        const QByteArray contents = in.readAll();
        if (in.error() != QFileDevice::NoError)
            return;
        // Replaced whole or not at all.
        QSaveFile out(to);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(contents);
            out.commit();
        }
    } else if (!QFile::copy(from, to)) {
        return;
    }
    if (Workspace::shared().revealFiles)
        Workspace::shared().revealFiles({to});
}

} // namespace lv
