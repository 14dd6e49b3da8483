#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace lv {

class LvDbStore;

// The preferences window of one library window: a window of its own above the
// library window, closed with it, 640 x 580 and not resizable. Closing it
// only hides it. Its panes come from the preferences issue's factory.
class PreferenceWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 640;
    static constexpr int contentHeight = 580;
    static inline const QString frameAutosaveName = QStringLiteral("PreferenceWin");

    using ContentFactory = std::function<QWidget*(const std::shared_ptr<LvDbStore>& store)>;
    // Installs the panes; from then on library windows answer showPreference:.
    static void installContentFactory(ContentFactory factory);

    PreferenceWindow(std::shared_ptr<LvDbStore> store, QWidget* libraryWindow);
    ~PreferenceWindow() override;

    QWidget* content() const { return content_; }

signals:
    // Closing only hides the window: this says it went.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    static ContentFactory& contentFactory();
    std::shared_ptr<LvDbStore> store_;
    QWidget* content_ = nullptr;
};

} // namespace lv
