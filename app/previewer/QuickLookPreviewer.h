#pragma once

#include "app/previewer/FilePreviewController.h"

#include <QImage>

class QLabel;
class QPlainTextEdit;

namespace lv {

class PagePicture;

// Shows any file as its type's icon, name, type, size and date; a PDF as its
// first page, a text file as its first 256 KB, a missing file as its name with
// "not found". It keeps no state, and never fails: it is what the display
// falls back to.
class QuickLookPreviewer : public FilePreviewController {
    Q_OBJECT
public:
    std::optional<QByteArray> previewState() const override { return std::nullopt; }
    // Succeeds once the icon and name show; a PDF's page, drawn on a worker
    // thread, replaces the icon when it arrives for the file still shown.
    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;

    // Gives the preview window this view for files it does not draw itself
    // (neither images nor PDFs).
    static void installPreviewPanelHook();

    static constexpr qint64 textLimit = 256 * 1024;

    QString shownName() const;
    QString shownDetails() const;
    // Says why the file's own previewer could not show it, until the next file.
    void showProblem(const QString& reason);
    QString shownProblem() const;
    // The text shown, empty while none is.
    QString shownText() const;
    // The PDF page shown, null while none is.
    QImage shownPage() const;

protected:
    QWidget* makeView() override;

private:
    void showPage(quint64 load, const QImage& page);
    void showText(quint64 load, const QString& text);

    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* problem_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    PagePicture* page_ = nullptr;
    // Counts the files asked for: a page drawn for an earlier one is dropped.
    quint64 load_ = 0;
};

} // namespace lv
