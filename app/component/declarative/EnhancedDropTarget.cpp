/*
 * Decides what a drag over a zone may do and turns dropped MIME data into DropData records. During
 * the drag, dragOperation() picks the operation from the modifier keys, or none while a
 * window-modal dialog belongs to the window. On a drop, performDrop() has records() read the data
 * and hands the list to handleDropData(). A drop yields records of one kind, tried in the order
 * local files, HTML, RTF, plain text, image.
 */
#include "app/component/declarative/EnhancedDropTarget.h"

#include "app/util/AppLog.h"
#include "lib/util/PathText.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace lv {

namespace {

const QString fileListType = QStringLiteral("text/uri-list");
const QString htmlType = QStringLiteral("text/html");
const QString plainType = QStringLiteral("text/plain");
const QString genericImageType = QStringLiteral("application/x-qt-image");
const QStringList rtfTypes = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")};

// Image types in the order they are tried, with the extension each names; the
// generic image names none.
struct ImageType {
    QString mime;
    QString ext;
};
const QList<ImageType>& imageTypes() {
    static const QList<ImageType> types = {
        {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpeg")},
        {QStringLiteral("image/tiff"), QStringLiteral("tiff")},
        {genericImageType, QString()},
    };
    return types;
}

// File managers and Qt's own drags offer the URLs once more as plain text; such
// text is not a text the user dropped.
bool isOnlyTheUrls(const QString& text, const QList<QUrl>& urls) {
    // Each line that is not blank must match a URL in its readable form, its percent-encoded form
    // or, for a file, its local path; a file named "a b" may thus appear as "a%20b". One other
    // line makes it real text. Blank text gives false, since any is never set.
    if (urls.isEmpty())
        return false;
    QSet<QString> forms;
    for (const QUrl& url : urls) {
        forms.insert(url.toString());
        forms.insert(QString::fromUtf8(url.toEncoded()));
        if (url.isLocalFile())
            forms.insert(url.toLocalFile());
    }
    bool any = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!forms.contains(trimmed))
            return false;
        any = true;
    }
    return any;
}

// The first entry of imageTypes() that the drag offers decides. A drag with both image/png and the
// generic image therefore keeps its PNG bytes as sent, while the generic image alone has to be
// encoded here.
std::optional<EnhancedDropTarget::DropData> imageRecord(const QMimeData* mime, const QList<QUrl>& urls) {
    for (const ImageType& type : imageTypes()) {
        if (!mime->hasFormat(type.mime))
            continue;
        std::optional<QString> name;
        QString urlExt;
        if (!urls.isEmpty() && urls.first().isValid() && !urls.first().path().isEmpty()) {
            const QString path = urls.first().path();
            name = deletingPathExtension(lastPathComponent(path));
            urlExt = pathExtension(path);
        }
        if (!type.ext.isEmpty()) {
            const QByteArray data = mime->data(type.mime);
            // Bytes that make no image fall through to the next kind.
            if (data.isEmpty() || QImage::fromData(data).isNull())
                return std::nullopt;
            return EnhancedDropTarget::DropData::image(data, type.ext, name);
        }
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull())
            return std::nullopt;
        // With a URL ending in cat.JPG the generic image is named cat and written as jpg. Without
        // a usable extension it becomes png.
        QString ext = urlExt.isEmpty() ? QStringLiteral("png") : urlExt.toLower();
        // Written in the format its extension names, so bytes and name agree.
        if (!QImageWriter::supportedImageFormats().contains(ext.toLatin1()))
            ext = QStringLiteral("png");
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, ext.toLatin1().constData()))
            return std::nullopt;
        return EnhancedDropTarget::DropData::image(encoded, ext, name);
    }
    return std::nullopt;
}

} // namespace

EnhancedDropTarget::DropData EnhancedDropTarget::DropData::file(const QUrl& url) {
    // The member that is set tells a record's kind: url_, image_ or text_. With none of them set,
    // description() calls it a promise.
    DropData d;
    d.url_ = url;
    return d;
}

QString EnhancedDropTarget::DropData::ext() const {
    // A file's extension is read from its URL when asked for.
    return url_ ? pathExtension(url_->path()) : ext_;
}

// For text, ext_ holds the kind that records() passes: html, rtf or txt.
EnhancedDropTarget::DropData EnhancedDropTarget::DropData::text(const QString& kind, const QString& text) {
    DropData d;
    d.ext_ = kind;
    d.text_ = text;
    return d;
}

EnhancedDropTarget::DropData EnhancedDropTarget::DropData::image(const QByteArray& encoded,
                                                                 const QString& ext,
                                                                 std::optional<QString> name) {
    DropData d;
    d.image_ = encoded;
    d.ext_ = ext;
    d.name_ = std::move(name);
    return d;
}

// Decodes the bytes anew on each call, so a caller that needs the image twice should keep it. A
// record without image bytes gives a null QImage.
QImage EnhancedDropTarget::DropData::decodedImage() const {
    return image_ ? QImage::fromData(*image_) : QImage();
}

QString EnhancedDropTarget::DropData::description() const {
    if (url_)
        return QStringLiteral("file ext=%1 url=%2").arg(ext(), url_->toString());
    if (image_) {
        const QImage decoded = decodedImage();
        return QStringLiteral("image name=%1 ext=%2 size=%3x%4")
            .arg(name_.value_or(QStringLiteral("-")), ext_)
            .arg(decoded.width())
            .arg(decoded.height());
    }
    if (text_)
        return QStringLiteral("%1 text=%2")
            .arg(ext_, QString(*text_).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return QStringLiteral("promise");
}

// Droppable takes a drag that offers any one of these, so their order does not matter there;
// records() has its own order for choosing the data.
QStringList EnhancedDropTarget::acceptedTypes() const {
    return {fileListType,
            QStringLiteral("text/rtf"),
            htmlType,
            plainType,
            QStringLiteral("image/gif"),
            QStringLiteral("image/bmp"),
            QStringLiteral("image/png"),
            QStringLiteral("image/jpeg"),
            QStringLiteral("image/tiff"),
            genericImageType,
            QStringLiteral("application/pdf"),
            QStringLiteral("application/octet-stream")};
}

// The result reaches Droppable::dropEvent(), which ignores the event on false. Null MIME data
// gives an empty list, which is still handed on.
bool EnhancedDropTarget::performDrop(const DropInfo& info) {
    const QList<DropData> list = records(info.mimeData);
    AppLog::debug(QStringLiteral("[EnhancedDropTarget] Data: ") + QString::number(list.size()) +
                  QStringLiteral(" records, types: ") +
                  (info.mimeData ? info.mimeData->formats().join(QStringLiteral(", ")) : QString()));
    return handleDropData(list);
}

// This implementation reports success for any list, even an empty one.
bool EnhancedDropTarget::handleDropData(const QList<DropData>&) {
    return true;
}

DragOperation EnhancedDropTarget::draggingEntered(const DropInfo& info) {
    return dragOperation(info);
}

DragOperation EnhancedDropTarget::draggingUpdated(const DropInfo& info) {
    return dragOperation(info);
}

// Looks for a visible window-modal dialog with this window anywhere up its parent chain, so a
// dialog opened from another dialog counts too. Application-modal dialogs do not count, and a null
// window gives false.
bool EnhancedDropTarget::hasWindowModalDialog(const QWidget* window) {
    if (!window)
        return false;
    const QWidget* top = window->window();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == top || !w->isVisible() || w->windowModality() != Qt::WindowModal)
            continue;
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (p == top)
                return true;
    }
    return false;
}

// Without Ctrl the answer is move, even with Shift held; Ctrl gives copy and Ctrl+Shift gives
// link. A dialog overrides them all.
DragOperation EnhancedDropTarget::dragOperation(const DropInfo& info) {
    if (hasWindowModalDialog(info.destinationWindow))
        return DragOperation::none;
    if (!info.modifiers.testFlag(Qt::ControlModifier))
        return DragOperation::move;
    return info.modifiers.testFlag(Qt::ShiftModifier) ? DragOperation::link : DragOperation::copy;
}

// A move is reported to Qt as a copy, because a source that is told of a move may remove its
// originals.
Qt::DropAction EnhancedDropTarget::qtDropAction(DragOperation operation) {
    switch (operation) {
    case DragOperation::copy:
    case DragOperation::move:
        return Qt::CopyAction;
    case DragOperation::link:
        return Qt::LinkAction;
    case DragOperation::none:
        break;
    }
    return Qt::IgnoreAction;
}

QList<EnhancedDropTarget::DropData> EnhancedDropTarget::records(const QMimeData* mime) {
    QList<DropData> out;
    if (!mime)
        return out;
    QList<QUrl> urls = mime->hasUrls() ? mime->urls() : QList<QUrl>();
    // Drops of thousands of files: the records are made in one pass (one by one,
    // the list builds each as a temporary and moves it in) and the addresses
    // moved, not copied. They are read again below only when no file was taken.
    out.resize(urls.size());
    DropData* next = out.data();
    // Only local files advance next and have their URL moved out. If there are none, urls is still
    // whole for the text and image steps below.
    for (QUrl& url : urls)
        if (url.isLocalFile())
            (next++)->url_ = std::move(url);
    // Cuts off the slots left by other addresses: of three URLs with two local files, two records
    // remain.
    out.resize(next - out.constData());
    if (!out.isEmpty())
        return out;

    // HTML ends the search, so a drag that offers HTML together with plain text or an image gives
    // the HTML alone.
    if (mime->hasHtml()) {
        out.append(DropData::text(QStringLiteral("html"), mime->html()));
        return out;
    }
    for (const QString& type : rtfTypes) {
        if (mime->hasFormat(type)) {
            out.append(DropData::text(QStringLiteral("rtf"), QString::fromUtf8(mime->data(type))));
            return out;
        }
    }
    // Qt counts addresses as text too; only real plain text counts here.
    if (mime->hasFormat(plainType)) {
        const QString text = mime->text();
        // An image sent with its address as text is the image, not the address.
        const bool offersImage = std::any_of(imageTypes().begin(), imageTypes().end(),
                                             [&](const ImageType& t) { return mime->hasFormat(t.mime); });
        // Both conditions are needed: an address dropped without an image stays a txt record, and
        // so does a caption that comes with an image.
        if (!(offersImage && isOnlyTheUrls(text, urls))) {
            out.append(DropData::text(QStringLiteral("txt"), text));
            return out;
        }
    }
    // If no image can be made either, the list stays empty.
    if (auto image = imageRecord(mime, urls))
        out.append(*image);
    return out;
}

} // namespace lv
