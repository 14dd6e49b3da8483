// Completion: which word is completed, which candidates match and in which
// order, where the list goes; then the keys on a shown view.
#include "app/component/cocoa/AutoCompleteTextView.h"
#include "app/util/tests/AppTestSupport.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

using View = AutoCompleteTextView;
using Boundary = View::Boundary;

TEST(AutoCompleteRules, TheWordAroundTheCaret) {
    const struct {
        QString text;
        int caret;
        Boundary boundary;
        int start, end;
    } cases[] = {
        {"", 0, Boundary::words, 0, 0},
        {"alpha", 5, Boundary::words, 0, 5},               // text end
        {"alpha beta", 8, Boundary::words, 6, 10},         // caret inside the word
        {"alpha, be", 9, Boundary::words, 7, 9},           // punctuation ends words
        {"cells, mice rats", 16, Boundary::commas, 6, 16}, // the space after the comma stays in the word
        {"cells，mi", 8, Boundary::commas, 6, 8},          // full-width comma
        {"Doe, John\nSmi", 13, Boundary::lines, 10, 13},  // a name with a comma is one word
        {"Doe, Jo", 7, Boundary::lines, 0, 7},
    };
    for (const auto& c : cases) {
        const auto [start, end] = View::wordRange(c.text, c.caret, c.boundary);
        EXPECT_EQ(start, c.start) << c.text.toStdString();
        EXPECT_EQ(end, c.end) << c.text.toStdString();
    }
}

TEST(AutoCompleteRules, CandidatesMatchRankAndFallBackWhenAsked) {
    test::app();
    View::TransformCache cache;
    const QTextCharFormat style;
    QStringList candidates;
    for (int i = 0; i < 12; ++i)
        candidates << QStringLiteral("Journal %1").arg(i, 2, 10, QLatin1Char('0'));
    candidates << "Nature" << "";
    auto texts = [](const std::vector<View::Row>& rows) {
        QStringList out;
        for (const auto& r : rows)
            out << r.text;
        return out;
    };
    // Spaces leave the query; all twelve journals match, in the given order on equal scores.
    const auto journals = View::rankCompletions(" jour nal", candidates, false, cache, style);
    ASSERT_EQ(journals.size(), 12u);
    EXPECT_EQ(journals.front().text, "Journal 00");
    EXPECT_FALSE(journals.front().formats.isEmpty()); // the matched letters are marked
    EXPECT_EQ(texts(View::rankCompletions("nat", candidates, false, cache, style)), QStringList{"Nature"});
    EXPECT_TRUE(View::rankCompletions("zzz", candidates, false, cache, style).empty());
    // Escape with nothing matching lists every candidate, unmarked.
    const auto all = View::rankCompletions("zzz", candidates, true, cache, style);
    EXPECT_EQ(texts(all), candidates);
    EXPECT_TRUE(all.front().formats.isEmpty());
    EXPECT_EQ(cache.size(), 13); // kept for the next keystroke
    // Another list, even one changed in place, is matched by its own texts.
    candidates[12] = "Nurture";
    EXPECT_EQ(texts(View::rankCompletions("nur", candidates, false, cache, style)), QStringList{"Nurture"});
    EXPECT_TRUE(View::rankCompletions("nat", candidates, false, cache, style).empty());
}

TEST(AutoCompleteRules, WidthAndPlacementAgainstTheScreen) {
    test::app();
    EXPECT_EQ(View::listWidth({{"ab", {}}}), 120);
    EXPECT_EQ(View::listWidth({{QString(200, QLatin1Char('m')), {}}}), 300);
    const QRect screen(0, 0, 1000, 800);
    const struct {
        QRect word;
        int rows;
        QRect frame;
        bool above;
    } cases[] = {
        {{100, 100, 40, 20}, 3, {100, 124, 150, 75}, false},  // below by 4
        {{100, 100, 40, 20}, 20, {100, 124, 150, 200}, false}, // at most 8 rows tall
        {{100, 700, 40, 20}, 8, {100, 496, 150, 200}, true},   // no room below: above
        {{100, 100, 40, 650}, 8, {100, 754, 150, 46}, false},  // room on neither side: cut
        {{950, 100, 40, 20}, 1, {850, 124, 150, 25}, false},   // moved left to the right edge
        {{100, 790, 40, 8}, 8, {100, 586, 150, 200}, true},
    };
    for (const auto& c : cases) {
        const auto place = View::placement(c.word, screen, 150, c.rows);
        EXPECT_EQ(place.frame, c.frame) << c.word.y() << " " << c.rows;
        EXPECT_EQ(place.above, c.above);
    }
    EXPECT_EQ(View::placement({10, 10, 40, 20}, {0, 0, 100, 800}, 300, 1).frame.x(), 0); // never past the left
    EXPECT_EQ(View::narrowed(" ab  ", 0, 5), std::make_pair(1, 3));
}

class AutoCompleteViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        view = std::make_unique<View>();
        view->completionProvider = [] { return QStringList{"mice", "microbes", "milk"}; };
        view->completeAtCommaBoundary = true;
        // The owner's part: typed text opens the list.
        QObject::connect(view.get(), &QTextEdit::textChanged, view.get(), [v = view.get()] {
            if (v->keyEventShouldComplete) {
                v->keyEventShouldComplete = false;
                v->showCompletions(false);
            }
        });
        view->resize(300, 100);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setFocus();
    }
    std::unique_ptr<View> view;
};

TEST_F(AutoCompleteViewTest, ArrowsWrapReturnAcceptsAsOneUndoStepLeftHides) {
    QTest::keyClicks(view.get(), "cells, mi");
    ASSERT_TRUE(view->isShowingCompletions());
    EXPECT_EQ(view->completionRows().size(), 3u);
    EXPECT_EQ(view->selectedCompletionRow(), 0);
    // Three rows fit: no scroll bar beside them.
    QWidget* popover = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "AutoCompletePopover")
            popover = top;
    ASSERT_TRUE(popover && popover->findChild<QScrollArea*>());
    EXPECT_FALSE(popover->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Up); // wraps to the last
    EXPECT_EQ(view->selectedCompletionRow(), 2);
    QTest::keyClick(view.get(), Qt::Key_Down); // and back to the first
    EXPECT_EQ(view->selectedCompletionRow(), 0);
    QTest::keyClick(view.get(), Qt::Key_Down);
    const QString chosen = view->completionRows()[1].text;
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(view->isShowingCompletions());
    EXPECT_EQ(view->toPlainText(), "cells, " + chosen); // the space after the comma kept
    view->undo();
    EXPECT_EQ(view->toPlainText(), "cells, mi");

    QTest::keyClick(view.get(), Qt::Key_Escape); // on demand
    EXPECT_TRUE(view->isShowingCompletions());
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_FALSE(view->isShowingCompletions());
    QTest::keyClick(view.get(), Qt::Key_L, Qt::ControlModifier); // no completion with Ctrl
    EXPECT_FALSE(view->isShowingCompletions());
}

} // namespace
} // namespace lv
