#pragma once

#include "app/previewer/pdf/PDFFindResults.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QFrame>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace lv {

class CustomPDFView;
namespace pdf {
class PDFWorker;
}

// The reader's floating find bar: each edit of the query starts a find on
// the worker (replacing the running one); the matches are highlighted, the
// current one selected, and stepped through with wrap-around. Hidden until
// asked for; hiding it cancels a find still running.
class PDFSearchBox : public QFrame {
    Q_OBJECT
public:
    explicit PDFSearchBox(QWidget* parent = nullptr);
    ~PDFSearchBox() override;

    void setPdfView(CustomPDFView* view) { pdfView_ = view; }
    void setWorker(std::shared_ptr<pdf::PDFWorker> worker);

    // The find command by its menu tag: 1 shows the bar, 2 the next match, 3 the previous.
    void performFind(int tag);
    void showFindBar();
    void searchNext() { stepMatch(+1); }
    void searchPrev() { stepMatch(-1); }
    void hideBar();
    // Stops a running find; nothing of it arrives afterwards.
    void cancelFind();

    const PDFFindResults& results() const { return results_; }
    QLineEdit* queryField() const { return textInput_; }
    QLabel* countLabel() const { return countLabel_; }
    bool isFindRunning() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void queryChanged(const QString& text);
    void findDidBegin();
    void addMatches(std::vector<pdf::PDFPageSelection> matches);
    void findDidEnd();
    void stepMatch(int by);
    void clearHighlights();

    QLineEdit* textInput_;
    QLabel* countLabel_;
    QLabel* loading_;
    QToolButton* prev_;
    QToolButton* next_;
    QToolButton* close_;
    QPointer<CustomPDFView> pdfView_;
    std::shared_ptr<pdf::PDFWorker> worker_;
    PDFFindResults results_;
    std::optional<dispatch::DispatchWorkItem> highlightWorkItem_;
    std::optional<dispatch::DispatchWorkItem> loadingWorkItem_;
};

} // namespace lv
