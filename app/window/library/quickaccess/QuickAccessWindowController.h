#pragma once

#include "app/util/SingletonWindowController.h"
#include "app/window/library/quickaccess/QuickAccessModel.h"

#include <QPointer>

class QLineEdit;
class QToolButton;

namespace lv {

class LibraryWindowController;
class LvCollectionView;
class QuickAccessDataSource;

// The quick-access palette: a frameless search window over one library
// window. The field keeps the keyboard; the list never takes it. It closes
// when it loses activation, when its library window closes and after a row ran.
class QuickAccessWindowController : public SingletonWindow {
    Q_OBJECT
public:
    static constexpr int windowWidth = 455;
    static inline const QString frameAutosaveName = QStringLiteral("QuickAccess");

    // From then on library windows answer openQuickAccess:.
    static void install();
    static void uninstall();

    QuickAccessWindowController();
    ~QuickAccessWindowController() override;

    // Fills the palette from the window's library; nothing without a store.
    void show(LibraryWindowController* controller);

    void search();
    void updateListHeight();
    void clearInput();
    void performAction(std::optional<IndexPath> path);

    QuickAccessModel& model() { return model_; }
    QLineEdit* textInput() const { return textInput_; }
    QToolButton* clearIcon() const { return clearIcon_; }
    LvCollectionView* collectionView() const { return collectionView_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QuickAccessModel model_;
    QLineEdit* textInput_ = nullptr;
    QToolButton* clearIcon_ = nullptr;
    LvCollectionView* collectionView_ = nullptr;
    QuickAccessDataSource* dataSource_ = nullptr;
    QPointer<LibraryWindowController> targetController_;
    QPointer<QWidget> targetWindow_;
    bool wasActive_ = false;
    int loadGeneration_ = 0;
};

} // namespace lv
