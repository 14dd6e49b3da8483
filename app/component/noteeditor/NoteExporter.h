#pragma once

#include "app/component/noteeditor/ExportPanel.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

class DbNote;
class LvDbStore;
struct NoteExportResources;

// Writes notes of a library to disk as Markdown, an HTML page or LaTeX: one
// note to the file the user names, several into a folder, one file each.
// Made with make_shared; it lives until its export has finished. A failed
// note is logged and skipped, and the failures are shown in one alert at the
// end. Main thread only.
class NoteExporter : public std::enable_shared_from_this<NoteExporter> {
public:
    // The file's contents; none or a thrown error when the note cannot be written.
    using Writer = std::function<std::optional<QByteArray>(const DbNote&)>;

    static inline const QString exportContext = QStringLiteral("ExportNote");
    // Markdown, HTML and LaTeX, in that order.
    static const QList<ExportPanel::Format>& formats();

    NoteExporter(std::shared_ptr<LvDbStore> store, QStringList noteIDs);

    // Asks where (a save dialog for one note, a folder for several) and exports.
    void begin(QWidget* window);
    // What the dialog proposes: the one note's title made safe, "note.md" when
    // it is gone, none (a folder) for several notes.
    std::optional<QString> proposedFileName() const;
    // The export after the dialog: writes, then shows the result.
    void finish(const std::optional<QUrl>& url, const std::optional<ExportPanel::Format>& format);

    QList<QUrl> exportNotes(const QUrl& url, const QString& ext, const Writer& writer);
    std::optional<QUrl> doExport(const QUrl& url, const QString& ext, const DbNote& note,
                                 const Writer& writer);
    // A free file in the folder, named after the note's title, else its date.
    static QUrl fileURL(const DbNote& note, const QString& ext, const QUrl& folder);

    static std::optional<QByteArray> markdownData(const DbNote& note);
    static std::optional<QByteArray> latexData(const DbNote& note);
    std::optional<QByteArray> htmlData(const DbNote& note) const;
    // The page for a note's Markdown with the given theme names and numbering.
    static QByteArray htmlPage(const QString& markdown, const NoteExportResources& resources,
                               const QString& noteTheme, const QString& codeTheme, bool mathNumber);

    const QStringList& noteIDs() const { return noteIDs_; }
    // The last export's failures, one line each: the file (or the note's title) and why.
    const QStringList& failures() const { return failures_; }

private:
    std::shared_ptr<LvDbStore> store_;
    QStringList noteIDs_;
    QPointer<QWidget> window_;
    QStringList failures_;
};

} // namespace lv
