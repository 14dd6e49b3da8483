/*
 * Works out where the export's style sheets, scripts and help page lie, and fills the user's two
 * style folders from the shipped sets. The paths are built on the first call of shared(), from the
 * app bundle or else from folders fixed at build time, and from then on everyone reads and changes
 * that one object. The user's folders are resolved anew at each call, so a support directory that
 * becomes known later is still picked up.
 */
#include "app/component/noteeditor/NoteExportResources.h"

#include "app/util/AppGlobals.h"
#include "platform/launch/Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifndef LV_NOTE_RESOURCES_DEFAULT
#define LV_NOTE_RESOURCES_DEFAULT ""
#endif
#ifndef LV_NOTE_SCRIPTS_DEFAULT
#define LV_NOTE_SCRIPTS_DEFAULT ""
#endif

namespace lv {

namespace {

// The bundle's resources when it ships them, else the build's own folders.
QString resourcesFolder() {
    if (const auto& bundle = launch::Bundle::main()) {
        const QString shipped = bundle->path() + QStringLiteral("/Contents/Resources");
        if (QFileInfo(shipped + QStringLiteral("/note_export_resources")).isDir())
            return shipped;
    }
    return QString::fromUtf8(LV_NOTE_RESOURCES_DEFAULT);
}

// One file stands for the whole set: where the math script is found, the highlighter and the
// shipped code styles are taken from the same root. It is a separate test because a root can hold
// the note styles without the scripts.
QString scriptsFolder() {
    const QString fromBundle = resourcesFolder() + QStringLiteral("/note_export_resources/inline");
    if (QFileInfo::exists(fromBundle + QStringLiteral("/custom-mathjax.min.js")))
        return resourcesFolder();
    return QString::fromUtf8(LV_NOTE_SCRIPTS_DEFAULT);
}

// Only joins paths and does not check the files. The two user folders stay empty, which sends
// noteCSS() and codeCSS() to the support directory.
NoteExportResources programResources() {
    const QString resources = resourcesFolder() + QStringLiteral("/note_export_resources");
    const QString scripts = scriptsFolder();
    NoteExportResources r;
    r.baseCSS = resources + QStringLiteral("/inline/default.css");
    r.mathFontCSS = resources + QStringLiteral("/inline/mathjax-font.css");
    r.mathScript = scripts + QStringLiteral("/note_export_resources/inline/custom-mathjax.min.js");
    r.highlighterScript = scripts + QStringLiteral("/noteeditor_js/Highlighter/highlight.min.js");
    r.shippedNoteCSS = resources + QStringLiteral("/css");
    r.editorHelpPage = resourcesFolder() + QStringLiteral("/NoteEditorHelp.html");
    r.shippedCodeCSS = scripts + QStringLiteral("/note_export_resources/highlighter_css");
    return r;
}

void install(const QString& folder, const QString& shipped) {
    if (folder.isEmpty() || shipped.isEmpty())
        return;
    const QDir target(folder);
    // A folder that does not exist lists as empty, so it is created and filled below. Hidden
    // entries and subfolders count in the test too.
    const QStringList entries =
        target.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Exactly ".css": "CSS" in upper case does not keep the folder as it is.
    for (const QString& entry : entries)
        if (QFileInfo(entry).suffix() == QLatin1String("css"))
            return;
    // Copied in beside whatever is there; a file of the same name is the user's and stays.
    QDir().mkpath(folder);
    QDirIterator it(shipped, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The path below the shipped folder is kept: "dark/a.css" in the set becomes "dark/a.css"
        // in the user's folder. Its directory is made first because QFile::copy creates none.
        const QString destination = target.filePath(QDir(shipped).relativeFilePath(source));
        QDir().mkpath(QFileInfo(destination).absolutePath());
        if (!QFileInfo::exists(destination))
            QFile::copy(source, destination);
    }
}

QString supportFolder(const QString& chosen, const QString& name) {
    if (!chosen.isEmpty())
        return chosen;
    const QString support = appSupportDirectory();
    return support.isEmpty() ? QString() : support + u'/' + name;
}

} // namespace

QString NoteExportResources::noteCSS() const {
    return supportFolder(noteCSSFolder, QStringLiteral("note-css"));
}

QString NoteExportResources::codeCSS() const {
    return supportFolder(codeCSSFolder, QStringLiteral("code-css"));
}

NoteExportResources& NoteExportResources::shared() {
    static NoteExportResources resources = programResources();
    return resources;
}

// Assigns into the existing object, so references taken from shared() stay valid; folders set by
// hand are emptied again.
void NoteExportResources::reset() {
    shared() = programResources();
}

void NoteExportResources::installExportCSS() {
    install(shared().noteCSS(), shared().shippedNoteCSS);
}

void NoteExportResources::installExportCodeCSS() {
    install(shared().codeCSS(), shared().shippedCodeCSS);
}

} // namespace lv
