#pragma once

// Shared by the files of the PDF layer; not for its users.

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

namespace Poppler {
class Document;
}

namespace lv::pdf {

struct PDFDocumentState {
    std::unique_ptr<QPDF> qpdf;
    // processMemoryFile reads from this buffer for the document's whole life.
    QByteArray data;
    QString path;
    // The text layer, loaded at first use from the same file or bytes.
    std::mutex textMutex;
    std::unique_ptr<Poppler::Document> text;
    bool textLoaded = false;

    PDFDocumentState();
    ~PDFDocumentState();
    void makeEmpty();
    Poppler::Document* textDocument();
};

} // namespace lv::pdf
