/*
 * Turns notes into files on disk in one of three formats and builds the HTML page one of them
 * needs. begin() shows the dialog and passes its answer to finish(), which picks the writer for
 * the format; exportNotes() then runs it for each note through doExport(). A failed note adds a
 * line to failures_ and the loop goes on, so finish() can report the failures together before it
 * shows what was written. The HTML page carries its style sheets and scripts inside it, read
 * through a cache that a mutex guards.
 */
#include "app/component/noteeditor/NoteExporter.h"

#include "app/component/noteeditor/NoteExportResources.h"
#include "app/util/Alerts.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbNote.h"
#include "lib/store/AnyError.h"
#include "lib/store/LvDbStore.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/LvUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <stdexcept>

namespace lv {

namespace {

const QString markdownTitle = QStringLiteral("Markdown");
const QString htmlTitle = QStringLiteral("HTML");
const QString latexTitle = QStringLiteral("Latex");

// A resource's text as UTF-8 bytes; none when it cannot be read, which leaves
// its piece out. Read again only when the file changed: the scripts are
// megabytes and every page carries them.
std::optional<QByteArray> readText(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    struct Entry {
        QDateTime modified;
        qint64 size = -1;
        QByteArray text;
    };
    static QHash<QString, Entry> cache;
    static QMutex mutex;
    {
        // The lock covers only the lookup, not the reading, so a slow file does not hold up other
        // threads. Two of them may read the same file at once; the later insert then replaces the
        // earlier. The returned array shares its data with the cache, so a hit copies no text.
        const QMutexLocker lock(&mutex);
        const auto found = cache.constFind(path);
        if (found != cache.constEnd() && info.exists() && found->modified == info.lastModified() &&
            found->size == info.size())
            return found->text;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so the error is asked for separately; a
    // half-read script must not enter the cache.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Read as text: a malformed sequence becomes a replacement character.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(bytes);
    // Well-formed files keep their bytes as read; only a malformed one is encoded again from the
    // repaired text.
    if (utf8.hasError())
        bytes = decoded.toUtf8();
    const QMutexLocker lock(&mutex);
    cache.insert(path, Entry{info.lastModified(), info.size(), bytes});
    return bytes;
}

// The date in the medium style of the user's locale, or as an ISO date when ICU has no formatter
// to give. UDate counts milliseconds since 1970, as toMSecsSinceEpoch() does. Both string types
// hold UTF-16, so the buffer can be read as QChar; the length is passed because the buffer need
// not end in a zero.
QString mediumDate(const QDateTime& time) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!format)
        return time.date().toString(Qt::ISODate);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Pieces of the page that carry a resource's text.
QByteArray styleElement(const QByteArray& text) {
    // The text goes in unescaped: HTML does not decode entities inside style and script elements,
    // so escaping would change the CSS or the code.
    return "<style type=\"text/css\">" + text + "</style>\n";
}

QByteArray scriptElement(const QByteArray& text) {
    return "<script type=\"text/javascript\">" + text + "</script>\n";
}

} // namespace

// finish() compares against these same titles and extensions, so a format added here also needs a
// branch there; without one, choosing it writes nothing.
const QList<ExportPanel::Format>& NoteExporter::formats() {
    static const QList<ExportPanel::Format> list{{markdownTitle, QStringLiteral("md")},
                                                 {htmlTitle, QStringLiteral("html")},
                                                 {latexTitle, QStringLiteral("tex")}};
    return list;
}

NoteExporter::NoteExporter(std::shared_ptr<LvDbStore> store, QStringList noteIDs)
    : store_(std::move(store)), noteIDs_(std::move(noteIDs)) {}

std::optional<QString> NoteExporter::proposedFileName() const {
    if (noteIDs_.size() != 1)
        return std::nullopt;
    // Without a store the lookup counts as a missing note and the fixed name below is used.
    if (const auto note = store_ ? store_->noteByID(noteIDs_.front()) : std::nullopt)
        return LvUtil::getSafeFileName(note->header);
    return QStringLiteral("note.md");
}

void NoteExporter::begin(QWidget* window) {
    // A QPointer, so it turns null if the window is destroyed while the dialog is still open.
    window_ = window;
    auto panel = std::make_shared<ExportPanel>(proposedFileName(), formats(), exportContext);
    // The exporter lives in the completion until the export is done.
    panel->begin(window, [self = shared_from_this()](const std::optional<QUrl>& url,
                                                     const std::optional<ExportPanel::Format>& format) {
        self->finish(url, format);
    });
}

void NoteExporter::finish(const std::optional<QUrl>& url, const std::optional<ExportPanel::Format>& format) {
    // Both are needed: a dialog that gives no place or no format ends the export here, with
    // nothing written or shown.
    if (!url || !format)
        return;
    QList<QUrl> written;
    if (format->title == markdownTitle && format->pathExtension == QLatin1String("md"))
        written = exportNotes(*url, format->pathExtension, &NoteExporter::markdownData);
    else if (format->title == htmlTitle && format->pathExtension == QLatin1String("html"))
        written =
            exportNotes(*url, format->pathExtension, [this](const DbNote& note) { return htmlData(note); });
    else if (format->title == latexTitle && format->pathExtension == QLatin1String("tex"))
        written = exportNotes(*url, format->pathExtension, &NoteExporter::latexData);
    if (!failures_.isEmpty())
        showAlert(window_, localizedString(QStringLiteral("noteExport.failed.title")), failures_.join(u'\n'));
    // Only what was written is shown: a failed single note opens nothing.
    if (written.size() == 1) {
        if (Workspace::shared().revealFiles)
            Workspace::shared().revealFiles({written.front().toLocalFile()});
    } else if (written.size() > 1 && Workspace::shared().openURL) {
        Workspace::shared().openURL(*url);
    }
}

QList<QUrl> NoteExporter::exportNotes(const QUrl& url, const QString& ext, const Writer& writer) {
    const QString path = url.toLocalFile();
    // A trailing slash marks a folder: "/a/notes/" is used itself, while for "/a/plan.md" the
    // folder to make is "/a".
    const bool isFolder = path.endsWith(u'/');
    const QString folder = isFolder ? path : QFileInfo(path).absolutePath();
    // A folder that cannot be made fails each note's write, which is reported
    // there. Never by removing a file in its way, as ensureDirectory would.
    QDir().mkpath(folder);
    QList<QUrl> written;
    // Cleared before the store is checked, so failures() speaks of this run alone.
    failures_.clear();
    if (!store_)
        return written;
    for (const DbNote& note : store_->notesByIDs(noteIDs_))
        if (const auto target = doExport(url, ext, note, writer))
            written << *target;
    return written;
}

std::optional<QUrl> NoteExporter::doExport(const QUrl& url, const QString& ext, const DbNote& note,
                                           const Writer& writer) {
    // An empty note is passed over without a failure line, and no file is made for it.
    if (note.markdown.isEmpty())
        return std::nullopt;
    // Declared outside the try so the handler can tell how far it got: still empty means the
    // writer failed, and the note's title is reported instead of a path.
    QUrl target;
    try {
        const std::optional<QByteArray> data = writer(note);
        if (!data)
            throw std::runtime_error("NoteExporter error 1");
        // Goes by the number of IDs asked for, not of notes found. With two IDs of which one is
        // gone, the url is still taken as a folder and the file gets its own name in it.
        target = noteIDs_.size() == 1 ? url : fileURL(note, ext, url);
        // Written beside the target and renamed over it: a full disk or a cut
        // leaves the file it replaces as it was.
        QSaveFile file(target.toLocalFile());
        // The tests run in this order and stop at the first failure, so commit() is not reached
        // after a short write; the QSaveFile then discards its temporary file.
        if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        return target;
    } catch (...) {
        const QString reason = AnyError::current().description();
        AppLog::error(QStringLiteral("[NoteExporter] Failed to export markdown: ") + reason);
        failures_ << (target.isEmpty() ? note.header : target.toLocalFile()) + QStringLiteral(": ") + reason;
        return std::nullopt;
    }
}

QUrl NoteExporter::fileURL(const DbNote& note, const QString& ext, const QUrl& folder) {
    // A date may hold a slash in some locales ("2026/12/13"), so it is made safe as a title is.
    const QString base =
        LvUtil::getSafeFileName(note.header.isEmpty() ? mediumDate(note.modifyAt) : note.header);
    // Asked right before each note is written, so the files of earlier notes in the same run are
    // already on disk when a free name is sought. A note titled "Plan" exported as "md" starts
    // from "Plan.md".
    return LvUtil::getNextAvailableURL(
        QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(base + u'.' + ext)));
}

std::optional<QByteArray> NoteExporter::markdownData(const DbNote& note) {
    return note.markdown.toUtf8();
}

std::optional<QByteArray> NoteExporter::latexData(const DbNote& note) {
    const CMDocument document(note.markdown, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
    const QString latex = document.renderLatex(2147483647);
    return (QStringLiteral("\\documentclass[12pt]{article}\n\\begin{document}\n") + latex +
            QStringLiteral("\n\\end{document}"))
        .toUtf8();
}

std::optional<QByteArray> NoteExporter::htmlData(const DbNote& note) const {
    const auto prefs = store_ ? store_->userPreference().value() : nullptr;
    // Stands in when there is no store or it yields no preferences. Both it and prefs live to the
    // end of the function, as p refers to one of them.
    const UserPreference defaults;
    const UserPreference& p = prefs ? *prefs : defaults;
    return htmlPage(note.markdown, NoteExportResources::shared(), p.noteExportTheme(),
                    p.noteExportCodeTheme(), p.noteExportMathNumber());
}

// Everything the page depends on comes in as arguments, so it can be built without a store or an
// exporter. A resource that cannot be read leaves out its own part, and the note's text is still
// rendered.
QByteArray NoteExporter::htmlPage(const QString& markdown, const NoteExportResources& resources,
                                  const QString& noteTheme, const QString& codeTheme, bool mathNumber) {
    const CMDocument document(markdown,
                              CMDocumentOption::noBreaks | CMDocumentOption::preLang |
                                  CMDocumentOption::footnotes | CMDocumentOption::optFullInfoString |
                                  CMDocumentOption::optSortFootnote,
                              CMDocument::LibraryTree::kept);
    QByteArray head;
    const auto styleSheet = [&head](const std::optional<QByteArray>& text) {
        if (text)
            head += "<style type='text/css'>" + *text + "</style>\n";
    };
    // The base sheet goes first so that the theme's rules win where both are equally specific.
    styleSheet(readText(resources.baseCSS));
    styleSheet(readText(QDir(resources.noteCSS()).filePath(noteTheme + QStringLiteral(".css"))));

    // Looks for code blocks and formulas first, so that a page without them does not carry the
    // large scripts.
    bool hasCode = false;
    bool hasMath = false;
    document.node()->traverse(false, [&](const CMNode::Ptr& node) {
        const CMNodeType type = node->type();
        if (type == CMNodeType::codeBlock)
            hasCode = true;
        else if (type == CMNodeType::latex || type == CMNodeType::latexBlock)
            hasMath = true;
        return true;
    });
    const QByteArray body = document.renderHtml().toUtf8();

    QByteArray math;
    if (hasMath) {
        const auto fonts = readText(resources.mathFontCSS);
        const auto script = readText(resources.mathScript);
        // Both or nothing: without the fonts or the script no math part is written, and the
        // formulas stay as the renderer left them.
        if (fonts && script) {
            math = styleElement(*fonts);
            // MathJax reads this global object while it loads, so the configuration has to stand
            // before the library's script. Its own pass at startup is turned off; the calls
            // further down typeset only the chosen elements, so "$5 or $6" in ordinary text is not
            // taken for a formula.
            math += "<script type=\"text/javascript\">\n"
                    "MathJax = {\n"
                    "  tex: {\n"
                    "    inlineMath: [['$', '$']],\n"
                    "    displayMath: [['$$', '$$']],\n"
                    // A formula's link would carry any address (javascript: too) into
                    // the page: \href shows its text alone.
                    "    macros: { href: ['{#2}', 2] },\n";
            // With 'ams' MathJax numbers the equations of the AMS environments; left out, its
            // default numbers none.
            math += mathNumber ? "    tags: 'ams'\n" : "    \n";
            math += "  },\n"
                    "  startup: { typeset: false }\n"
                    "};\n"
                    "</script>\n";
            math += scriptElement(*script);
            // Puts the delimiters back that MathJax looks for: a span holding x^2 becomes $x^2$,
            // and a block gets $$ on both sides. This must come before typeset(), which would
            // otherwise find no formula in these elements.
            math +=
                "<script type=\"text/javascript\">\n"
                "let mathInlines = [].slice.call(document.querySelectorAll(\"span.latex\"))\n"
                "for (let block of mathInlines) { block.textContent = \"$\" + block.textContent + \"$\" }\n"
                "MathJax.typeset(mathInlines)\n"
                "\n"
                "let mathBlocks = [].slice.call(document.querySelectorAll(\"div[lang='latex']\"))\n"
                "for (let block of mathBlocks) { block.textContent = \"$$\" + block.textContent + \"$$\" }\n"
                "MathJax.typeset(mathBlocks)\n"
                "</script>";
        }
    }

    QByteArray code;
    if (hasCode) {
        const auto theme =
            readText(QDir(resources.codeCSS()).filePath(codeTheme + QStringLiteral(".min.css")));
        const auto script = readText(resources.highlighterScript);
        // As with math, the theme and the script go in together or not at all. Here the theme's
        // file ends in ".min.css", unlike the note theme's ".css".
        if (theme && script) {
            code = styleElement(*theme) + scriptElement(*script);
            code += "<script type=\"text/javascript\">\n"
                    "let codeBlocks = [].slice.call(document.querySelectorAll(\"pre.md-fences\"))\n"
                    "for (let block of codeBlocks) { hljs.highlightBlock(block) }\n"
                    "</script>";
        }
    }

    QByteArray page;
    // The fixed markup below comes to 119 bytes, so 160 leaves room and the page is built without
    // growing its buffer.
    page.reserve(head.size() + body.size() + math.size() + code.size() + 160);
    page += "<html>\n<head>\n<meta charset=\"UTF-8\">\n";
    page += head;
    page += "\n</head>\n<body class=\"lorvane-export\"><div id=\"content\">\n";
    page += body;
    page += "\n</div>\n";
    // The scripts follow the content because they run as soon as they are parsed, and their
    // queries find only elements that already stand before them.
    page += math;
    page += '\n';
    page += code;
    page += "\n</body>\n</html>";
    return page;
}

} // namespace lv
