#pragma once

// A library's worth of notes for the driven test and the benchmarks: titled
// items, notes spread over them (every tenth of no item), each note a minute
// newer than the one before, and every third one showing one of a few
// pictures when a picture folder is given.

#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QUrl>

namespace lv::testing {

// Pictures of two colours each, so that a thumbnail shows which it is.
inline QStringList makeNotePictures(const QString& folder, int count = 8) {
    QDir().mkpath(folder);
    QStringList urls;
    for (int i = 0; i < count; ++i) {
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 360 / count, 160, 220));
        QPainter painter(&image);
        painter.fillRect(70, 30, 100, 100, QColor::fromHsv((i * 360 / count + 180) % 360, 200, 150));
        painter.end();
        const QString path = QDir(folder).filePath(QStringLiteral("picture%1.png").arg(i));
        image.save(path);
        urls << QUrl::fromLocalFile(path).toString();
    }
    return urls;
}

inline void seedNotes(LvDbLibrary& lib, int notes, int items, const QStringList& pictures = {}) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    db.inBatch([&] {
        for (int i = 0; i < items; ++i) {
            docdb::MutableDocument doc(QStringLiteral("item%1").arg(i));
            doc.setString("id", doc.id()).setString("_t", "I").setString("doctype", "jour");
            doc.setString("title", QStringLiteral("Item %1 on reading notes").arg(i));
            db.save(doc);
        }
        for (int n = 0; n < notes; ++n) {
            const QString item = n % 10 == 9 ? QString() : QStringLiteral("item%1").arg(n % items);
            QString text =
                QStringLiteral("Note %1 about the method\nWhat the section argues, and what to check in it.")
                    .arg(n);
            if (!pictures.isEmpty() && n % 3 == 0)
                text += QStringLiteral("\n\n![figure](%1)").arg(pictures[(n / 3) % pictures.size()]);
            const NoteContent content = NoteContent::parse(text);
            LvMutableDoc doc = content.documentData(item);
            doc.setInt64(DbDocKeyConst::modifyTime.rawValue, 1'700'000'000 + n * 60);
            apSave(db, doc, true);
        }
    });
}

} // namespace lv::testing
