/*
 * Provides the fixture for the query editor tests and the builders for their rule trees. A test
 * composes a rule from leaf and group, encodes it, hands it to the store through select or to an
 * editor through loadRule, and reads the outcome back through selection, lastQuery or decode.
 * Results that arrive later on the event loop are awaited with settle. The log sink is shared by
 * the tests of one process, while the reading position in it belongs to each test.
 */
#pragma once

// A real library with its store, the query editor's pieces over it, and the
// application log caught.

#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditorModel.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbItemAttributes.h"

#include <QDateEdit>
#include <QLineEdit>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace lv::testing {

class QueryEditorTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // Made once per process: the sink stays registered with the application log, so one per
        // test would pile up.
        static const auto sink = [] {
            auto made = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
            AppLog::shared()->addLogger(made, LogFlag::levelInfo);
            return made;
        }();
        logSink = sink;
        // Moves past what earlier tests and the base setup wrote to the shared sink.
        logged();
    }
    // The application log's messages since the last call.
    QStringList logged() {
        // Messages still queued in the logger would otherwise be missing from the sink.
        AppLog::flush();
        QStringList out;
        for (const auto& line : logSink->last_formatted())
            out << QString::fromStdString(line);
        const QStringList fresh = out.mid(seen);
        seen = int(out.size());
        return fresh;
    }
    void select(const DocumentView::Select& s) {
        await(store->setDocumentViewSelect(s));
        // Gives the event loop a turn after the store's write. An editor may still need settle
        // before its rows have changed.
        pump();
    }
    // The wait ends as soon as done holds, so the high limit costs time only in a failing test.
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, 20000); }
    DocumentView::Select selection() const { return store->documentView().snapshot()->select; }
    QString lastQuery() const {
        const auto p = *store->userPreference().snapshot();
        // Without stored preferences the result is a null string, which still compares equal to
        // "".
        return p ? p->lastQuery() : QString();
    }
    static std::shared_ptr<QueryRule> decode(const QString& text) { return QueryRule::decode(text); }
    // Takes the first line edit inside a shown view. A QDateEdit contains one too, so a date row
    // gives its date text; a row without any gives an empty string.
    static QString text(RuleEditor::Row& row) {
        for (const auto& v : row.displayValues)
            if (v.isView())
                if (auto* field = v.view->findChild<QLineEdit*>())
                    return field->text();
        return {};
    }
    // Null for a row without a date control, so callers check or wait for it.
    static QDateEdit* picker(RuleEditor::Row& row) {
        for (const auto& v : row.displayValues)
            if (v.isView())
                if (auto* p = v.view->findChild<QDateEdit*>())
                    return p;
        return nullptr;
    }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> logSink;
    int seen = 0;
};

// The operator is plain text and not checked here, which lets tests build rules with unknown
// operators.
inline std::shared_ptr<QueryRule> leaf(const QString& name, const QString& op, const QString& value = {}) {
    auto r = std::make_shared<QueryRule>();
    r->name = name;
    r->op = op;
    r->value = value;
    return r;
}
inline std::shared_ptr<QueryRule> group(QueryRule::GroupCondition c,
                                        std::vector<std::shared_ptr<QueryRule>> children) {
    auto r = std::make_shared<QueryRule>();
    r->condition = c;
    r->ruleset = std::move(children);
    return r;
}

// title contains "climate" AND (au0 contains "Ø" OR (date after 2020-01-01
// AND rating greater 4)) AND keywords contains "ice": rows in depth-first
// order, 0 ALL, 1 title, 2 ANY, 3 au0, 4 ALL, 5 date, 6 rating, 7 keywords.
inline QString nestedRule() {
    using C = QueryRule::GroupCondition;
    // Five of the eight rows are conditions, and the root's direct subrows are 1, 2 and 7.
    return group(C::all, {leaf("title", "opStrContain", "climate"),
                          group(C::any, {leaf("au0", "opArrContain", QStringLiteral("Ø")),
                                         group(C::all, {leaf("date", "opDateAfter", "2020-01-01"),
                                                        leaf("rating", "opNumGreater", "4")})}),
                          leaf("keywords", "opArrContain", "ice")})
        ->encode();
}

} // namespace lv::testing
