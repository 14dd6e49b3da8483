#pragma once

#include "app/previewer/FilePreviewController.h"

#include <QImage>

class QLabel;

namespace lv {

class PagePicture;

// Shows any file as its type's icon and its name, and a PDF as its first page
// above its name; it keeps no state, and never fails: it is what the display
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

    QString shownName() const;
    // The PDF page shown, null while none is.
    QImage shownPage() const;

protected:
    QWidget* makeView() override;

private:
    void showPage(quint64 load, const QImage& page);

    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    PagePicture* page_ = nullptr;
    // Counts the files asked for: a page drawn for an earlier one is dropped.
    quint64 load_ = 0;
};

} // namespace lv
