#pragma once

#include "app/util/Binding.h"

#include <QLineEdit>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace lv {

// The example line: one line, elided at its right end, drawn at half opacity.
// Its height is one line of its font whatever the text, so a new text only
// repaints it and never lays the row out again.
class JabrefExampleLine : public QWidget {
    Q_OBJECT
public:
    explicit JabrefExampleLine(QWidget* parent = nullptr);
    // The whole line, also the tooltip; from suffixStart on (when given) it
    // is drawn in the secondary text colour.
    const QString& text() const { return text_; }
    int suffixStart() const { return suffixStart_; }
    void setText(const QString& text, int suffixStart = -1);
    // What fits the width now.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int suffixStart_ = -1;
};

// Where a help entry lands in a pattern and where the caret goes after it.
struct JabrefInsertion {
    QString text;
    int caret = 0;
    bool operator==(const JabrefInsertion&) const = default;
};

// Inserts a token or a modifier of the pattern language into a pattern so
// that bracketed tokens stay whole: a selection goes first; a token lands
// behind the token the caret is in; a modifier goes before the closing
// bracket of the token at or after the caret, else of the last token, and at
// the caret when the pattern has no token at all.
JabrefInsertion insertJabrefEntry(const QString& text, int selectionStart, int selectionLength,
                                  const QString& insertion);

// The pattern row: the field, the help button, and one line with the key the
// pattern makes for a built-in sample item.
class JabrefRule : public QWidget {
    Q_OBJECT
public:
    static inline const QString defaultPattern = QStringLiteral("[auth]_[veryshorttitle]_[year]");

    // The suffix follows the example on its line.
    JabrefRule(Binding<QString> rule, std::function<QString()> suffix = {}, QWidget* parent = nullptr);

    static const QVariantMap& sampleItem();
    // The key of the sample item, or the invalid-rule text.
    static QString exampleText(const QString& pattern);

    QLineEdit* field() const { return field_; }
    QPushButton* helpButton() const { return help_; }
    JabrefExampleLine* exampleView() const { return example_; }
    // The example line for the pattern now, whole.
    QString exampleLine() const;

    // Takes the binding's value anew (after a write from elsewhere).
    void update();
    // Opens the pattern help, its target this row's field.
    void showHelp();
    // Gives the field the focus back, keeping its selection.
    void refocus();
    // Inserts a help entry at its place and writes the pattern.
    void insert(const QString& insertion);

private:
    void showExample();

    Binding<QString> rule_;
    std::function<QString()> suffix_;
    QString original_;
    QLineEdit* field_ = nullptr;
    QPushButton* help_ = nullptr;
    JabrefExampleLine* example_ = nullptr;
};

// The pattern field: its row knows when it takes and loses the focus, which
// makes it the help's insertion target.
class JabrefRuleInputNS : public QLineEdit {
    Q_OBJECT
public:
    explicit JabrefRuleInputNS(const QString& text, QWidget* parent = nullptr);
    JabrefRule* row() const;

    // The field that has the focus now, if any.
    static JabrefRuleInputNS* focused();

signals:
    void focusChanged(bool in);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace lv
