#pragma once

#include <QWidget>

namespace lv {

class Spinner;

// A veil over a utility window while something loads: 60 % black in the dark
// scheme, 60 % white in the light one, with a 24-point ring in its centre. It
// covers its parent and takes every click. Hidden (taking no space) while not
// loading.
class UtilWindowLoading : public QWidget {
    Q_OBJECT
public:
    explicit UtilWindowLoading(QWidget* parent);

    bool loading() const { return loading_; }
    void setLoading(bool loading);
    Spinner* spinner() const { return spinner_; }
    QColor veilColor() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool loading_ = false;
    Spinner* spinner_;
};

} // namespace lv
