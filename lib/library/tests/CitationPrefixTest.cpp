// Markdown bibliographies through LvJSRuntime: the bundle asks the host for each
// item's prefix, which is the cite-key formatter's key of the prefix rule over
// the item's fields with its citation. Start-up installs that hook.
#include "lib/text/citekey/CitationPrefix.h"
#include "lib/library/LvDbStartup.h"
#include "lib/text/citation/CitationResources.h"
#include "lib/text/citation/CitationStyleRuleExport.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/text/citekey/JabrefFomatter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace lv {
namespace {

// A style that cannot be opened comes back as a null string, with no other sign of the failure to
// the caller.
QString readStyle(const QString& id) {
    QFile file(QDir(citation::cslStylesDir()).filePath(id + QStringLiteral(".csl")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Turns every outcome into text, so that a test can compare it or print it: a failure becomes
// "<error: ...>" and two minutes without a result become "<timed out>". Either marker then fails
// the checks on the bibliography and shows up in their messages.
QString await(const LvJSFuture<QString>& future) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The result is polled once a millisecond; the steady clock keeps the deadline right when the
    // system time is changed.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = future.result())
            return outcome->isFailure() ? QStringLiteral("<error: %1>").arg(outcome->error().message())
                                        : outcome->value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return QStringLiteral("<timed out>");
}

// The items differ where a prefix rule could trip: "John Smith" has the given name first, "Curie,
// Marie" the family name, and "anon" has neither author nor date, so its prefix must be built from
// what remains. The list is built anew on each call.
QVariantList items() {
    return {
        QVariantMap{{"id", "smith2015"},
                    {"__citeKey", "smith2015"},
                    {"doctype", "jour"},
                    {"title", "The Quick Brown Fox"},
                    {"au0", QStringList{"John Smith", "Mary Jones"}},
                    {"date", "2015-08"},
                    {"container", "Journal of Examples"}},
        QVariantMap{{"id", "curie1903"},
                    {"__citeKey", "curie1903"},
                    {"doctype", "bk"},
                    {"title", "Recherches sur les substances radioactives"},
                    {"au0", QStringList{"Curie, Marie"}},
                    {"date", "1903"},
                    {"distr", "Gauthier-Villars"}},
        QVariantMap{{"id", "anon"}, {"__citeKey", "anon"}, {"doctype", "rt"}, {"title", "Annual Report"}},
    };
}

// Records the fields the bundle hands over, by item id.
struct Recorder {
    // Guards fieldsById, which the hook fills and the test clears and reads.
    std::mutex mutex;
    QHash<QString, QVariantMap> fieldsById;
    // Stores the fields under their "id", replacing an earlier entry of the same item, then
    // returns the real prefix. The lock ends before the formatting, which needs nothing shared.
    QString format(const QString& rule, const QVariantMap& fields) {
        {
            std::lock_guard lock(mutex);
            fieldsById.insert(fields.value(QStringLiteral("id")).toString(), fields);
        }
        return citekey::formatCitationPrefix(rule, fields);
    }
};

// Renders the same three items with three prefix rules and checks each prefix in the output
// against the one JabrefFomatter gives for the recorded fields. The expected prefix is thus
// computed from what the bundle really handed over, including the citation, which items() does not
// contain.
TEST(CitationPrefix, MarkdownBibliographyPrefixesAreTheFormattersKeys) {
    auto recorder = std::make_shared<Recorder>();
    // The lambda holds its own reference to the recorder, which therefore lives as long as any
    // copy of the hook.
    LvJSRuntime::setCitationPrefixFormatter([recorder](const QString& rule, const QVariantMap& fields) {
        return recorder->format(rule, fields);
    });
    LvJSRuntime::Options options;
    options.locale = QStringLiteral("en-US");
    options.readStyle = readStyle;
    LvJSRuntime runtime(options);
    // The hook is cleared as soon as the runtime exists. The recorder can then be filled only if
    // the runtime took the hook over at construction, and later tests do not inherit it.
    LvJSRuntime::setCitationPrefixFormatter({});

    const QString citeKeyFormat = QStringLiteral("[auth]_[veryshorttitle]_[year]");
    // Escaped brackets are printed as they are, plain ones enclose a field: "\[#[auth]:[year]\]: "
    // gives "[#Curie:1903]: ".
    const QStringList presets = {QStringLiteral("\\[#[Citation]\\]: "),
                                 QStringLiteral("\\[#[auth]:[year]\\]: "),
                                 QStringLiteral("\\[#") + citeKeyFormat + QStringLiteral("\\]: ")};
    CitationStyleRuleExport rule{QStringLiteral("markdown"), QStringLiteral("en-US"), {{"_all_", "apa"}}};
    for (const QString& preset : presets) {
        SCOPED_TRACE(preset.toStdString());
        {
            std::lock_guard lock(recorder->mutex);
            // Emptied for each preset, so that the contains() check below cannot pass on fields
            // recorded for the preset before.
            recorder->fieldsById.clear();
        }
        const QString bibliography = await(runtime.citeItems(items(), rule, preset));
        // A blank line separates the entries, so three items must give exactly three parts; an
        // error text from await() gives one and stops here.
        const QStringList lines = bibliography.split(QStringLiteral("\n\n"));
        ASSERT_EQ(lines.size(), 3) << bibliography.toStdString();
        JabrefFomatter formatter;
        formatter.setRule(preset);
        // Taken after await() has returned: the hook needs the same mutex, and the rendering would
        // block on it.
        std::lock_guard lock(recorder->mutex);
        for (const QVariant& value : items()) {
            const QVariantMap item = value.toMap();
            const QString id = item.value(QStringLiteral("id")).toString();
            ASSERT_TRUE(recorder->fieldsById.contains(id)) << id.toStdString();
            const QVariantMap fields = recorder->fieldsById.value(id);
            // The item's own fields, and its citation beside them.
            EXPECT_EQ(fields.value(QStringLiteral("title")), item.value(QStringLiteral("title")));
            const QString citation = fields.value(QStringLiteral("citation")).toString();
            EXPECT_FALSE(citation.isEmpty());
            const QString prefix = formatter.format(fields);
            // Counts matching lines instead of comparing by position, so the order of the entries
            // does not matter. Exactly one match also rules out an empty prefix, which all three
            // lines would start with, and a prefix shared by two items.
            const auto starts = std::count_if(lines.begin(), lines.end(),
                                              [&](const QString& line) { return line.startsWith(prefix); });
            EXPECT_EQ(starts, 1) << prefix.toStdString() << "\n" << bibliography.toStdString();
            if (preset == presets[0]) {
                // With the "[Citation]" preset the prefix is nothing but the citation between the
                // literal brackets.
                EXPECT_EQ(prefix, QStringLiteral("[#") + citation + QStringLiteral("]: "));
            }
        }
    }
    // The cite-key preset gives the items' cite keys.
    EXPECT_TRUE(await(runtime.citeItems(items(), rule, presets[2]))
                    .contains(QStringLiteral("[#Smith_Quick_2015]: ")));
    EXPECT_TRUE(
        await(runtime.citeItems(items(), rule, presets[1])).contains(QStringLiteral("[#Curie:1903]: ")));
}

// No formatter is set here, so the one in use has to come from LvLib::initialize(), which must run
// before the runtime is constructed.
TEST(CitationPrefix, StartUpInstallsTheHook) {
    QTemporaryDir working;
    LvLib::initialize(working.path(), nullptr, nullptr);
    LvJSRuntime::Options options;
    options.locale = QStringLiteral("en-US");
    options.readStyle = readStyle;
    LvJSRuntime runtime(options);
    LvJSRuntime::setCitationPrefixFormatter({});
    CitationStyleRuleExport rule{QStringLiteral("markdown"), QStringLiteral("en-US"), {{"_all_", "apa"}}};
    const QString bibliography =
        await(runtime.citeItems(items(), rule, QStringLiteral("\\[#[auth]_[veryshorttitle]_[year]\\]: ")));
    EXPECT_TRUE(bibliography.contains(QStringLiteral("[#Smith_Quick_2015]: "))) << bibliography.toStdString();
}

TEST(CitationPrefix, WithoutTheHookTheBundleReadsTheRuleItself) {
    // Cleared first, so that the result does not depend on which tests ran before in this process.
    LvJSRuntime::setCitationPrefixFormatter({});
    LvJSRuntime::Options options;
    options.locale = QStringLiteral("en-US");
    options.readStyle = readStyle;
    LvJSRuntime runtime(options);
    CitationStyleRuleExport rule{QStringLiteral("markdown"), QStringLiteral("en-US"), {{"_all_", "apa"}}};
    const QString bibliography =
        await(runtime.citeItems(items(), rule, QStringLiteral("\\[#[auth]:[year]\\]: ")));
    // The same text as the hook gives for this rule in the first test.
    EXPECT_TRUE(bibliography.contains(QStringLiteral("[#Curie:1903]: "))) << bibliography.toStdString();
}

} // namespace
} // namespace lv
