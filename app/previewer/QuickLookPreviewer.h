#pragma once

#include "app/previewer/FilePreviewController.h"

class QLabel;

namespace lv {

// Shows any file as its type's icon and its name; it keeps no state, and
// never fails: it is what the display falls back to.
class QuickLookPreviewer : public FilePreviewController {
    Q_OBJECT
public:
    std::optional<QByteArray> previewState() const override { return std::nullopt; }
    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;

    QString shownName() const;

protected:
    QWidget* makeView() override;

private:
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
};

} // namespace lv
