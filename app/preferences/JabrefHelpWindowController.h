#pragma once

#include "app/util/SingletonWindowController.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <vector>

class QLabel;

namespace lv {

class JabrefRuleInputNS;
class JabrefHelpRow;

// The vocabulary of the cite-key pattern language beside the preferences
// window. It never takes the focus: a click on an entry inserts into the
// pattern field being edited, which keeps the keyboard.
class JabrefHelpWindowController : public SingletonWindow {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("JabrefWin");
    // One entry: the token shown (the key of its description), and the text a
    // click inserts when it differs from the token.
    using Entry = QStringList;
    static const std::vector<Entry>& markerEntries();
    static const std::vector<Entry>& propertyEntries();
    static const std::vector<Entry>& filterEntries();

    JabrefHelpWindowController();
    ~JabrefHelpWindowController() override;

    // The open one, if any.
    static JabrefHelpWindowController* current();

    QPointer<JabrefRuleInputNS> targetInput;

    // Where a help frame goes: bottom level with the window beside it, 20 to
    // its right, moved in as far as needed to lie whole within the room.
    static QPoint placedBeside(const QRect& beside, const QSize& frame, const QRect& room);

    // The rows in their order, for clicks from tests.
    const std::vector<JabrefHelpRow*>& rows() const { return rows_; }
    void insert(const QString& insertion);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<JabrefHelpRow*> rows_;
    QPointer<QWidget> besideOf_; // placed beside it when first shown
};

// One entry of the help: its token and description; a click inserts.
class JabrefHelpRow : public QWidget {
    Q_OBJECT
public:
    JabrefHelpRow(const JabrefHelpWindowController::Entry& entry, QWidget* parent);
    const QString& insertion() const { return insertion_; }
    const QString& token() const { return token_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString token_;
    QString insertion_;
    bool hovering_ = false;
};

} // namespace lv
