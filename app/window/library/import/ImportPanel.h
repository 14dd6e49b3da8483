#pragma once

#include "app/window/library/import/ImportPanelModel.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>

#include <memory>

class QStackedWidget;
class QListView;

namespace lv {

class Droppable;
class ImportResultModel;
class LvDbStore;

// One line of text shortened to the width, in the middle or at the end.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
    Qt::TextElideMode mode_;
};

// The hint face: the accepted formats as three icons, the description of the
// one hovered last with a pointer under it, the link to a conversion tool and
// the cancel button.
class ImportHintView : public QWidget {
    Q_OBJECT
public:
    enum class Icon { icon1, icon2, icon3 };
    explicit ImportHintView(QWidget* parent = nullptr);
    Icon iconHover() const { return hover_; }
    void setIconHover(Icon icon);
    QWidget* iconView(Icon icon) const;
    QString descriptionHTML() const;
    static QString descriptionHTML(Icon icon);
    // The horizontal centre of the pointer under the hovered icon.
    int pointerCenter() const;

signals:
    void cancelRequested();
    // "Choose Files…": the way in without dragging.
    void chooseFilesRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();
    Icon hover_ = Icon::icon1;
    QList<QWidget*> icons_;
    QWidget* upper_ = nullptr;
    QWidget* lower_ = nullptr;
    QWidget* pointer_ = nullptr;
    QLabel* description_ = nullptr;
};

// The import sheet of a library window: the drop hint, the progress of a run,
// its result. Window-modal on the library window; Escape and its buttons end
// it. A run goes on after the sheet ends.
class ImportPanel : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 420;
    static constexpr int height = 340;
    // The setting holding the conversion tool's documentation page.
    static inline const QString conversionToolPageKey = QStringLiteral("importConversionToolPage");

    // Files given: the run starts at once, unless only the hint is asked for.
    ImportPanel(std::shared_ptr<LvDbStore> store, const QStringList& files, int operation, bool hintOnly,
                QWidget* parent);
    ~ImportPanel() override;

    ImportPanelModel* model() const { return model_; }
    QStackedWidget* faces() const { return faces_; }
    ImportHintView* hintView() const { return hint_; }
    Droppable* dropZone() const { return drop_; }
    ElidedLabel* progressLabel() const { return progress_; }
    QWidget* resultView() const { return result_; }
    // The texts of the result face, in order (headers and titles).
    QStringList resultTexts() const;

    // Makes the sheet for the window controller's factory.
    static void install();
    // The file dialog's filter: the formats the import reads.
    static QString importFilter();
    // "Choose Files…": the chosen files are imported as copies (a drop with Ctrl).
    void chooseFiles();

private:
    void reload();
    void rebuildResult();
    void finishRun(const std::optional<QString>& firstAdded);
    void failRun(const QString& description);

    ImportPanelModel* model_;
    QStackedWidget* faces_ = nullptr;
    ImportHintView* hint_ = nullptr;
    Droppable* drop_ = nullptr;
    ElidedLabel* progress_ = nullptr;
    QWidget* result_ = nullptr;
    QListView* resultList_ = nullptr;
    ImportResultModel* resultRows_ = nullptr;
    // The progress line follows a run of many small files at most every
    // progressInterval; the last line waits out the rest of the interval.
    QElapsedTimer lastProgress_;
    bool progressPending_ = false;
};

} // namespace lv
