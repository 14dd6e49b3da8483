#include "lib/text/citekey/JabrefFomatter.h"
#include "lib/util/LvLibLogger.h"

#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Syntax errors are logged at debug level on every input: keep them off the terminal.
class QuietLogger : public lv::LvLibLogger {
public:
    void error(const QString&) override {}
    void warn(const QString&) override {}
    void info(const QString&) override {}
    void debug(const QString&) override {}
    void verbose(const QString&) override {}
};

} // namespace

// The first line is a pattern; the rest gives the item's fields, a line each:
// names, title, date, page, keywords, journal. Each input is also set as the
// pattern of a formatter that already holds one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = lv::setFrameworkLogger(std::make_shared<QuietLogger>());
    (void)quiet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    const QString rule = newline < 0 ? text : text.left(newline);
    const QStringList lines = newline < 0 ? QStringList() : text.mid(newline + 1).split(QLatin1Char('\n'));
    const auto line = [&](int i) { return i < lines.size() ? lines[i] : QString(); };
    const QVariantMap fields = {
        {QStringLiteral("au0"), line(0).split(QLatin1Char(';'))},
        {QStringLiteral("au1"), QVariantList{line(0), 3}},
        {QStringLiteral("title"), line(1)},
        {QStringLiteral("date"), line(2)},
        {QStringLiteral("page"), line(3)},
        {QStringLiteral("keywords"), line(4).split(QLatin1Char(','))},
        {QStringLiteral("jrnl"), line(5)},
        {QStringLiteral("rating"), 3},
    };
    static lv::JabrefFomatter kept;
    lv::JabrefFomatter formatter;
    formatter.setRule(rule);
    formatter.format(fields);
    kept.setRule(rule);
    kept.format(fields);
    // The rule's text as an item's field, under a fixed pattern of every marker kind.
    static lv::JabrefFomatter every;
    every.setRule(
        QStringLiteral("[auth+initials][authorFullEtAl1][authshort][authorAlpha][edtr.edtr.ea]"
                       "[shorttitle2_1:abbr:select=2,3][title:substring=2,5][year][month]"
                       "[firstpage][lastpage][keyword2][Journal:fold:clean:(x)][Title:capitalize]"));
    every.format({{QStringLiteral("au0"), QStringList{rule}},
                  {QStringLiteral("title"), rule},
                  {QStringLiteral("date"), rule},
                  {QStringLiteral("page"), rule},
                  {QStringLiteral("keywords"), QStringList{rule, line(0)}},
                  {QStringLiteral("jrnl"), rule}});
    return 0;
}
