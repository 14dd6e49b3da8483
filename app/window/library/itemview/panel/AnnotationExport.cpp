/*
 * Turns annotation entries into one export text and writes a text to disk. The two functions share
 * no state: a caller builds the text with document() and hands it to write(). The extension
 * settles once whether marks are used; without them the mark strings are empty and the same steps
 * run.
 */
#include "app/window/library/itemview/panel/AnnotationExport.h"

#include <QSaveFile>
#include <QStringList>

namespace lv::AnnotationExport {

QString document(const AnnotationDataList& entries, bool showTitle, const QString& extension) {
    const bool markdown = extension == QLatin1String("md");
    const QString heading = markdown ? QStringLiteral("##") : QString();
    const QString titleMark = markdown ? QStringLiteral("_") : QString();
    const QString quote = markdown ? QStringLiteral("> ") : QString();

    QStringList blocks;
    for (const auto& entry : entries) {
        if (!entry)
            continue;
        QString block = heading + entry->assetFileName() + QLatin1Char('\n');
        QStringList annotations;
        for (const FTAnnotation& a : entry->annotations()) {
            QStringList lines;
            if (showTitle && a.userName)
                lines << titleMark + *a.userName + titleMark;
            if (a.contents)
                lines << *a.contents;
            // Each line of the marked text needs its own mark: in Markdown the two lines a and b
            // become "> a" and "> b".
            if (a.related)
                lines << quote + QString(*a.related).replace(QLatin1Char('\n'), QLatin1Char('\n') + quote);
            lines.removeAll(QString());
            const QString text = lines.join(QLatin1Char('\n'));
            if (!text.isEmpty())
                annotations << text;
        }
        // This newline and the one in the final join together make the empty line between files.
        block += annotations.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
        blocks << block;
    }
    return blocks.join(QLatin1Char('\n'));
}

std::optional<QString> write(const QString& path, const QString& document) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = document.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // The error is read before cancelWriting, so it describes the write that failed.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace lv::AnnotationExport
