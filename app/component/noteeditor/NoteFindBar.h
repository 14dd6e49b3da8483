#pragma once

#include "lib/text/markdown/CMRange.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;

namespace lv {

// Where the query stands in the text, ignoring case, in order and not overlapping.
std::vector<CMRange> findMatches(const QString& text, const QString& query);

// The small bar the note view's find command opens over the text: a field
// searched as it is typed, the match count, previous, next and done.
class NoteFindBar : public QWidget {
    Q_OBJECT
public:
    explicit NoteFindBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QString query() const;
    // The current match (from 1) of the total; no total says none was found.
    void setMatchCount(int current, int total);
    QString countText() const;

signals:
    void queryChanged();
    void findNext();
    void findPrevious();
    void done();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
    QLabel* count_;
};

} // namespace lv
