#include "lib/fulltext/PDFAnnotationParsing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace lv {
namespace {

// Marks made by another reader (PyMuPDF) on real PDFs that Debian packages
// ship, compared with PyMuPDF's own reading of the same marks. The corpus is
// made afresh from the files present; a producer whose file is missing skips.
struct Producer {
    const char* name;
    const char* package;
    const char* path;
    int rotate; // a copy turned by qpdf is read too, unless 0
};

const Producer producers[] = {
    {"pdfTeX", "texlive-base", "/usr/share/doc/texlive-doc/bibtex/base/btxdoc.pdf", 90},
    {"XeTeX", "texlive-base", "/usr/share/doc/texlive-doc/dvipdfmx/dvipdfmx.pdf", 180},
    {"LuaTeX", "texlive-base", "/usr/share/doc/texlive-doc/generic/hyph-utf8/hyph-utf8.pdf", 270},
    {"AcrobatDistiller", "texlive-base", "/usr/share/doc/texlive-doc/support/makeindex/makeindex.pdf", 90},
    {"Ghostscript", "texlive-base", "/usr/share/doc/texlive-doc/dvips/dvips.pdf", 270},
    {"Quartz", "libimage-exiftool-perl", "/usr/share/doc/libimage-exiftool-perl/html/MIE1.1-20070121.pdf", 180},
    {"SkiaChrome", "texlive-base", "/usr/share/doc/texlive-doc/luatex/base/graphics/luaharfbuzz.pdf", 90},
    {"MicrosoftPrintToPdf", "texlive-bibtex-extra", "/usr/share/doc/texlive-doc/latex/citeref/README.pdf", 0},
};

void PrintTo(const Producer& producer, std::ostream* os) {
    *os << producer.name << " (" << producer.path << ")";
}

QString python() {
    return QStringLiteral("/usr/bin/python3");
}

bool hasPyMuPdf() {
    QProcess process;
    process.start(python(), {QStringLiteral("-c"), QStringLiteral("import fitz")});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// White space as one space, and ligatures as their letters (Poppler spells
// them out, PyMuPDF keeps the ligature's character).
QString spaced(QString text) {
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    return text.normalized(QString::NormalizationForm_KC).replace(blank, QStringLiteral(" ")).trimmed();
}

bool endsInHyphen(const QString& line) {
    return !line.isEmpty() && (line.back() == u'-' || line.back() == QChar(0x00AD) || line.back() == QChar(0x2010));
}

// The texts the reader's lines may read as: lines joined by a space, and a
// line ending in a hyphen joined to the next with or without it (whether the
// word is broken or a compound, the reader cannot tell).
QStringList readings(const QJsonArray& lines) {
    QStringList out{QString()};
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QString line = spaced(lines[k].toString());
        QStringList next;
        for (const QString& before : out) {
            if (k == 0)
                next << line;
            else if (endsInHyphen(before))
                next << before + line << before.chopped(1) + line;
            else
                next << before + u' ' + line;
        }
        out = next;
    }
    return out;
}

// As compared: the two readers break white space beside punctuation apart
// differently ("inverted . . ." and "inverted. . ." over a dot leader with a
// gap of a sixth of an em); between letters and digits a space counts.
QString compared(const QString& text) {
    static const QRegularExpression besidePunctuation(QStringLiteral("\\s*([^\\p{L}\\p{N}\\s])\\s*"));
    return QString(text).replace(besidePunctuation, QStringLiteral("\\1"));
}

class ForeignMarks : public testing::TestWithParam<Producer> {};

TEST_P(ForeignMarks, MarkedTextAgreesWithAnIndependentReader) {
    const Producer& producer = GetParam();
    if (!QFileInfo::exists(QString::fromUtf8(producer.path)))
        GTEST_SKIP() << producer.path << " is missing (Debian package " << producer.package << ")";
    if (!hasPyMuPdf())
        GTEST_SKIP() << "PyMuPDF is missing for " << python().toStdString() << " (Debian package python3-fitz)";
    if (producer.rotate && QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        GTEST_SKIP() << "the qpdf program is missing (Debian package qpdf)";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess maker;
    // Notices of PyMuPDF's bindings come on both streams: only the exit counts.
    maker.setProcessChannelMode(QProcess::MergedChannels);
    maker.start(python(), {QStringLiteral(LV_FULLTEXT_TESTS "/foreign_marks.py"), QString::fromUtf8(producer.path),
                           dir.path(), QString::number(producer.rotate)});
    ASSERT_TRUE(maker.waitForFinished(120000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAll().right(2000).toStdString();
    QFile json(dir.filePath(QStringLiteral("marks.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonArray files = QJsonDocument::fromJson(json.readAll()).array();
    ASSERT_FALSE(files.isEmpty());

    for (const QJsonValue& fileValue : files) {
        const QJsonObject file = fileValue.toObject();
        const QString path = file[QStringLiteral("file")].toString();
        const int rotate = file[QStringLiteral("rotate")].toInt();
        const std::string where = std::string(producer.name) + (rotate ? ", turned " + std::to_string(rotate) : "");
        pdf::PDFDocument document;
        ASSERT_TRUE(document.load(path)) << where;
        std::map<QString, FTAnnotation> records;
        for (FTAnnotation& record : getParsedAnnotations(document))
            if (record.contents)
                records.emplace(*record.contents, std::move(record));

        const QJsonArray marks = file[QStringLiteral("marks")].toArray();
        int agree = 0, acrossLines = 0;
        std::set<int> pages;
        for (const QJsonValue& markValue : marks) {
            const QJsonObject mark = markValue.toObject();
            const QString contents = mark[QStringLiteral("contents")].toString();
            const QJsonArray lines = mark[QStringLiteral("lines")].toArray();
            pages.insert(mark[QStringLiteral("page")].toInt());
            acrossLines += lines.size() > 1;
            const auto found = records.find(contents);
            if (found == records.end()) {
                ADD_FAILURE() << where << ": no record for \"" << contents.toStdString() << "\"";
                continue;
            }
            const FTAnnotation& record = found->second;
            const std::string what = where + ", " + contents.toStdString();
            EXPECT_EQ(record.type, mark[QStringLiteral("type")].toString()) << what;
            EXPECT_EQ(record.pageIndex, mark[QStringLiteral("page")].toInt()) << what;
            EXPECT_EQ(record.userName.value_or(QString()), mark[QStringLiteral("author")].toString()) << what;
            const QJsonArray colour = mark[QStringLiteral("color")].toArray();
            ASSERT_EQ(colour.size(), 3) << what;
            EXPECT_NEAR(record.color.red, colour[0].toDouble(), 1e-3) << what;
            EXPECT_NEAR(record.color.green, colour[1].toDouble(), 1e-3) << what;
            EXPECT_NEAR(record.color.blue, colour[2].toDouble(), 1e-3) << what;
            const QDateTime date = QDateTime::fromString(mark[QStringLiteral("date")].toString(), Qt::ISODate);
            ASSERT_TRUE(date.isValid()) << what;
            EXPECT_EQ(record.mtime.value_or(QDateTime()), date) << what;

            const QString ours = spaced(record.related.value_or(QString()));
            const QStringList theirs = readings(lines);
            if (std::any_of(theirs.begin(), theirs.end(),
                            [&](const QString& text) { return compared(text) == compared(ours); }))
                ++agree;
            else
                std::cout << "  differs, " << what << ": ours \"" << ours.toStdString() << "\", PyMuPDF \""
                          << theirs.front().toStdString() << "\"\n";
        }
        std::cout << "| " << producer.name << " | " << QFileInfo(QString::fromUtf8(producer.path)).fileName().toStdString()
                  << " | " << rotate << " | " << pages.size() << " | " << marks.size() << " | " << acrossLines << " | "
                  << agree << " | " << (marks.isEmpty() ? 0 : 100.0 * agree / double(marks.size())) << "% |\n";
        EXPECT_GE(marks.size(), 8) << where;
        EXPECT_GE(100 * agree, 99 * marks.size()) << where << ": " << agree << " of " << marks.size() << " agree";
    }
}

INSTANTIATE_TEST_SUITE_P(Producers, ForeignMarks, testing::ValuesIn(producers),
                         [](const testing::TestParamInfo<Producer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lv
