#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace lv {

// The one dialog that asks where to export something: a save dialog for one
// file when a name is proposed, else a chooser of one folder. It offers the
// given formats and remembers, per export context, the format and the folder
// used last. Made with make_shared and used once; it stays alive until its
// completion has run. Main thread only.
class ExportPanel : public QObject, public std::enable_shared_from_this<ExportPanel> {
    Q_OBJECT
public:
    struct Format {
        QString title;
        QString pathExtension; // without the dot; also what the context remembers
        bool operator==(const Format&) const = default;
        static const Format& plainText();
    };
    using Completion = std::function<void(const std::optional<QUrl>&, const std::optional<Format>&)>;

    static inline const QString formatKeyPrefix = QStringLiteral("lastExportFormatFor_");
    static inline const QString pathKeyPrefix = QStringLiteral("lastExportPathFor_");

    ExportPanel(const std::optional<QString>& fileName, const QList<Format>& formats,
                const QString& autoSaveName);
    ~ExportPanel() override;

    // Shows the dialog, modal for the window (or the application without one),
    // and returns at once. The completion runs once, when the dialog closes,
    // with the chosen file (or folder, its path ending in "/") and format; both
    // absent when cancelled.
    void begin(QWidget* window, Completion completion);

    // The copy that file exports use as their completion: replaces the
    // contents of a file already at the destination, else copies the file, and
    // shows the result in the file manager. Failures end it silently.
    static void copyFile(const QUrl& source, const std::optional<QUrl>& destination);

    const QString& autoSaveName() const { return autoSaveName_; }
    const std::optional<Format>& selectedFormat() const { return selectedFormat_; }
    bool isSaveMode() const { return saveMode_; }
    // The extension a saved file gets; empty in folder mode.
    const QString& allowedExtension() const { return allowedExtension_; }
    QFileDialog* dialog() const { return dialog_; }
    // The format pop-up of the folder chooser; none in save mode or without formats.
    QComboBox* formatBox() const { return formatBox_; }
    // Makes the format at the index (in the given order) the chosen one.
    void selectFormat(int index);

private:
    void finish(int result);
    QString nameFilter(const Format& format) const;

    QString autoSaveName_;
    QList<Format> formats_;
    std::optional<Format> selectedFormat_;
    bool saveMode_ = false;
    QString allowedExtension_;
    QPointer<QFileDialog> dialog_;
    QPointer<QComboBox> formatBox_;
    Completion completion_;
    std::shared_ptr<ExportPanel> keepAlive_;
};

} // namespace lv
