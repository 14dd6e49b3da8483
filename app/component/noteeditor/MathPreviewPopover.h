#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace lv {

// The typeset formula being edited, floating beside its TeX. It never takes
// the keys and stays up while the user types; the owner closes it.
class MathPreviewPopover final : public QFrame {
    Q_OBJECT
public:
    // The renderer: TeX, colour, size, inline; calls back with the SVG text, or
    // none on failure. The note script bridge unless a test gives another.
    using Render = std::function<void(const QString& tex, const QString& color, float size, bool isInline,
                                      std::function<void(std::optional<QString>)> done)>;

    explicit MathPreviewPopover(QWidget* parent = nullptr, Render render = {});

    // Beside `rect` of `view`: left of a display formula, above an inline one.
    // The same TeX again shows at once; new TeX shows once it is rendered. A
    // failed render hides it: it never shows another formula's picture.
    void show(const QString& tex, bool display, const QRect& rect, QWidget* view);
    const QString& math() const { return math_; }
    // Whether a render is still awaited.
    bool isRendering() const { return rendering_; }
    QLabel* imageView() const { return imageView_; }

    // The popover's size for an image of that size in points.
    static QSize contentSize(QSizeF image);

    // Hidden while its picture renders, the render's answer no longer shows it.
    void setVisible(bool visible) override;

private:
    void place(bool display, const QRect& rect, QWidget* view);
    void setImage(const QImage& image);

    Render render_;
    QLabel* imageView_;
    QString math_;
    QSizeF imageSize_;
    quint64 request_ = 0; // a later request supersedes an earlier one's answer
    bool rendering_ = false;
};

} // namespace lv
