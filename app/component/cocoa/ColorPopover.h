#pragma once

#include "app/util/Binding.h"
#include "platform/reactive/Subjects.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QColorDialog;

namespace lv {

// The one colour picker of the application, in a popup. An opener stores the
// colour being edited in `color` (or assigns `colorBinding`), reads
// `colorPublisher` when it wants a stream, and shows the popover; picked colours go
// to the binding, then to the stream. Closing ends the stream, drops the binding
// and turns the alpha control back on for the next opener.
class ColorPopover : public QWidget {
    Q_OBJECT
public:
    static ColorPopover& shared();

    // Completes the earlier stream, if any: only the latest reader gets colours.
    reactive::AnyPublisher<QColor, reactive::Never> colorPublisher();
    const std::optional<Binding<QColor>>& colorBinding() const { return colorBinding_; }
    // Also copies the binding's value into color.
    void setColorBinding(std::optional<Binding<QColor>> binding);
    std::optional<QColor> color() const { return color_; }
    void setColor(std::optional<QColor> color) { color_ = std::move(color); }
    bool showAlpha() const { return showAlpha_; }
    void setShowAlpha(bool show);
    void reset();

    // Selects `color` in the picker without reporting it as a pick, and shows the
    // popover beside `anchor` (below it when there is room).
    void showBeside(QWidget* anchor);
    void showAt(const QPoint& globalTopLeft);

    QColorDialog* picker() const { return picker_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    ColorPopover();
    void picked(const QColor& color);
    void selectCurrentColor();

    QColorDialog* picker_ = nullptr;
    std::optional<reactive::PassthroughSubject<QColor>> colorSubject_;
    std::optional<Binding<QColor>> colorBinding_;
    std::optional<QColor> color_;
    bool showAlpha_ = true;
    bool selecting_ = false;
};

} // namespace lv
