#pragma once

#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace lv {

class BackgroundView;
class LibraryWindowController;

// The right pane of a library window: the item view for every sidebar
// selection but notes, the notes view for notes. The view shown is replaced
// only when the kind changes; it is dropped when the window closes.
class LibraryMainViewController : public QWidget {
    Q_OBJECT
public:
    enum class ContentKind { itemView, notesView };
    static constexpr int minimumWidth = 400;

    explicit LibraryMainViewController(QWidget* parent = nullptr);
    ~LibraryMainViewController() override;

    QWidget* content() const { return content_; }
    std::optional<ContentKind> contentKind() const { return content_ ? std::optional(kind_) : std::nullopt; }
    BackgroundView* toolbarBackground() const { return toolbarBackground_; }
    BackgroundView* toolbarSeparator() const { return toolbarSeparator_; }
    bool isSubscribed() const { return bool(selectChangeSub_); }
    // At least minimumWidth, and what the content's panes need.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LibraryWindowController* windowController() const;
    void subscribe();
    void dropContent();
    void switchContent(bool notes);

    BackgroundView* toolbarBackground_;
    BackgroundView* toolbarSeparator_;
    QPointer<QWidget> content_;
    ContentKind kind_ = ContentKind::itemView;
    reactive::AnyCancellable selectChangeSub_;
};

} // namespace lv
