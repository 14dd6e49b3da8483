#pragma once

#include "lib/util/Debouncer.h"

#include <QWidget>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace lv {

// The translucent badge at the reader's lower right that shows "3 / 12"
// while the user moves through the document and fades out one second after
// the last page change.
class PDFPageIndexView : public QWidget {
    Q_OBJECT
public:
    explicit PDFPageIndexView(QWidget* parent = nullptr);

    void update(int index, int count);
    QSize sizeHint() const override;
    QString text() const;
    // 0 invisible, 1 shown.
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
    Debouncer autoHideDebouncer_;
};

} // namespace lv
