#pragma once

#include "app/window/library/LibraryToolbar.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace lv {

// The open library's name in the toolbar, on a rounded background in the
// theme's colours. A right click, or a click with Ctrl or Shift, opens the
// package's path up to "/"; choosing an entry reveals it in the file manager.
class LibraryToolbar::DocumentName : public QWidget {
    Q_OBJECT
public:
    struct PathEntry {
        QString title;
        QString path;
        bool operator==(const PathEntry&) const = default;
    };
    static constexpr int menuX = -37;
    static constexpr int menuY = 6;

    explicit DocumentName(QWidget* parent = nullptr);

    // The package, then each folder above it, "/" last.
    static std::vector<PathEntry> pathEntries(const QString& filePath);

    QString name() const { return name_; }
    // Reads the name from the window's document; a window without one keeps it.
    void updateName();
    // The path menu at its place under the name; none without a document file.
    QMenu* showPathMenu();
    QMenu* pathMenu() const { return menu_; }

    // How an entry is revealed; the file manager by default.
    std::function<void(const QString& path)> reveal;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QFont nameFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString documentFile() const;

    QString name_;
    QPointer<QMenu> menu_;
};

} // namespace lv
