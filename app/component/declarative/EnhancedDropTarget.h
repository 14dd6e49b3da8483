#pragma once

#include "lib/ops/AssetFileData.h"
#include "lib/ops/DragOperation.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QMimeData;

namespace lv {

// Turns what a drag carries (files, HTML, RTF, plain text, images) into DropData
// records and answers the drag operation from the modifier keys. Subclasses narrow
// the types, read the drag themselves, consume the records or refuse in some
// states, starting from dragOperation().
class EnhancedDropTarget {
public:
    // One drag as the target sees it.
    struct DropInfo {
        const QMimeData* mimeData = nullptr;
        QPointer<QWidget> destinationWindow;
        Qt::KeyboardModifiers modifiers;
    };

    // One dropped thing: a file, an HTML, RTF or plain text, or an image (held as
    // its encoded bytes). Qt receives no promised files: filePromise stays empty.
    class DropData final : public AssetFileData {
    public:
        static DropData file(const QUrl& url);
        static DropData text(const QString& kind, const QString& text); // kind "html", "rtf" or "txt"
        static DropData image(const QByteArray& encoded, const QString& ext, std::optional<QString> name);

        std::optional<QString> name() const override { return name_; }
        QString ext() const override;
        std::optional<QByteArray> image() const override { return image_; }
        std::optional<QString> text() const override { return text_; }
        std::optional<QUrl> url() const override { return url_; }
        std::shared_ptr<AssetFilePromise> filePromise() const override { return filePromise_; }

        // The image, decoded.
        QImage decodedImage() const;
        // One line for logs and the gallery: kind, name, ext and the value.
        QString description() const;

    private:
        friend class EnhancedDropTarget;
        std::optional<QString> name_;
        QString ext_;
        std::optional<QByteArray> image_;
        std::optional<QString> text_;
        std::optional<QUrl> url_;
        std::shared_ptr<AssetFilePromise> filePromise_;
    };

    virtual ~EnhancedDropTarget() = default;

    // The MIME types a zone accepts drags of.
    virtual QStringList acceptedTypes() const;
    // The user released the drag over the zone; true when the drop was taken.
    virtual bool performDrop(const DropInfo& info);
    // The records of one drop; the base ignores them and takes the drop.
    virtual bool handleDropData(const QList<DropData>& records);
    virtual DragOperation draggingEntered(const DropInfo& info);
    virtual DragOperation draggingUpdated(const DropInfo& info);

    // The shared rule: refused (none) while a window-modal dialog sits on the
    // destination window; Ctrl copies, Ctrl+Shift links, anything else moves.
    static DragOperation dragOperation(const DropInfo& info);
    // The action answered to Qt: copy and move as a copy (the source keeps its
    // file; the import moves it), link as a link.
    static Qt::DropAction qtDropAction(DragOperation operation);
    // Local file URLs give one file record each; any other drag at most one record.
    static QList<DropData> records(const QMimeData* mimeData);
    // True when a window-modal dialog is open on the window.
    static bool hasWindowModalDialog(const QWidget* window);
};

} // namespace lv
