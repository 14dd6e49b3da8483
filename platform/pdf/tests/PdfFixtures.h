/*
 * Writes small PDF files with qpdf and builds XMP text to put into them. makePdf makes the pages
 * one by one, hands each to an optional callback, then adds the metadata stream and saves.
 * makeOutlinedPdf works through that callback: it collects the page objects as they are made and
 * attaches the outline during the last call. The XMP helpers nest as text, entries in a list in a
 * packet, and the result can go to makePdf.
 */
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lv::testing {

// Called for each page made, to add keys (annotations, boxes, rotation).
using PageEditor = std::function<void(QPDF&, QPDFObjectHandle& page, int index)>;

// A PDF of `pages` pages, each reading "Page text N" in Helvetica (or the
// given lines, one under the other), with the given XMP packet as the
// catalog's "Metadata" stream (none when absent).
inline void makePdf(const QString& path, int pages, const std::optional<QByteArray>& packet = std::nullopt,
                    const PageEditor& edit = {}, const std::vector<std::string>& lines = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    // One indirect font object, which the resources of each page refer to instead of holding a
    // copy.
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        std::string text;
        if (lines.empty())
            text = "BT /F1 24 Tf 72 700 Td (Page text " + std::to_string(i + 1) + ") Tj ET";
        for (size_t l = 0; l < lines.size(); ++l)
            text += "BT /F1 24 Tf 72 " + std::to_string(700 - 40 * int(l)) + " Td (" + lines[l] + ") Tj ET\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, text);
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        // Indirect before the callback sees it, so a handle kept there can serve as a reference to
        // this page.
        QPDFObjectHandle page =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Contents", contents);
        page.replaceKey("/Resources", resources);
        if (edit)
            edit(pdf, page, i);
        helper.addPage(page, false);
    }
    if (packet) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, packet->toStdString());
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        pdf.getRoot().replaceKey("/Metadata", stream);
    }
    // The writer keeps the name and opens the file in write().
    const QByteArray fileName = QFile::encodeName(path);
    QPDFWriter writer(pdf, fileName.constData());
    // Streams are written uncompressed, so the page text and the packet stand as plain bytes in
    // the file.
    writer.setStreamDataMode(qpdf_s_uncompress);
    writer.write();
}

// A document of `pages` pages (at least 3) with an outline: "Chapter One"
// (page 0), "Chapter Two" (page 1, collapsed) holding "Section 2.1" (page 2),
// each at the point (50, 600); page 0 has a web link at [72 100 200 120], a
// launch link at [72 200 200 220] and a file link at [72 300 200 320].
inline void makeOutlinedPdf(const QString& path, int pages) {
    std::vector<QPDFObjectHandle> pageObjects;
    makePdf(path, pages, std::nullopt, [&](QPDF& pdf, QPDFObjectHandle& page, int index) {
        pageObjects.push_back(page);
        if (index == 0)
            page.replaceKey("/Annots",
                            QPDFObjectHandle::parse(
                                "[<< /Type /Annot /Subtype /Link /Rect [72 100 200 120] /A << /S /URI "
                                "/URI (https://example.org/a) >> >> "
                                "<< /Type /Annot /Subtype /Link /Rect [72 200 200 220] /A << /S /Launch "
                                "/F (run.sh) >> >> "
                                "<< /Type /Annot /Subtype /Link /Rect [72 300 200 320] /A << /S /URI "
                                "/URI (file:///etc/hostname) >> >>]"));
        // The outline needs the page objects it points to, so it waits for the last page. With 3
        // pages it is built at index 2, when pageObjects holds 3 entries; target 2 is indexed
        // without a check, hence the minimum.
        if (index != pages - 1)
            return;
        QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        const auto entry = [&](const std::string& title, int target, QPDFObjectHandle parent) {
            QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< >>"));
            item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
            item.replaceKey("/Parent", parent);
            // The first null holds the place of the page reference set next; the last one leaves
            // the zoom as it is.
            QPDFObjectHandle dest = QPDFObjectHandle::parse("[null /XYZ 50 600 null]");
            dest.setArrayItem(0, pageObjects[size_t(target)]);
            item.replaceKey("/Dest", dest);
            return item;
        };
        QPDFObjectHandle one = entry("Chapter One", 0, outlines);
        QPDFObjectHandle two = entry("Chapter Two", 1, outlines);
        QPDFObjectHandle sub = entry("Section 2.1", 2, two);
        one.replaceKey("/Next", two);
        two.replaceKey("/Prev", one);
        two.replaceKey("/First", sub);
        two.replaceKey("/Last", sub);
        // A negative count marks the entry as closed, with one child that would show on opening.
        two.replaceKey("/Count", QPDFObjectHandle::newInteger(-1));
        outlines.replaceKey("/First", one);
        outlines.replaceKey("/Last", two);
        // Counts the entries visible at first, the two chapters; the section is hidden under its
        // closed parent.
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
        pdf.getRoot().replaceKey("/Outlines", outlines);
    });
}

// An XMP packet whose description element holds `inner` (and `attributes`).
inline QByteArray packetWith(const QByteArray& inner, const QByteArray& attributes = {},
                             const QByteArray& extraNamespaces = {}) {
    // The arguments go in unescaped: attributes and extraNamespaces land inside the opening tag,
    // inner between the tags.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:apple-preview=\"http://ns.apple.com/Preview/1.0/\" "
           "xmlns:pspdf=\"http://pspdfkit.com/pdf/xmp/1.0/\" " +
           extraNamespaces + " " + attributes + ">" + inner + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

inline QByteArray previewerEntry(const QByteArray& pageIndex, const QByteArray& uuid) {
    return "<rdf:li rdf:parseType=\"Resource\"><apple-preview:PageIndex>" + pageIndex +
           "</apple-preview:PageIndex><apple-preview:UUID>" + uuid + "</apple-preview:UUID></rdf:li>";
}

// Takes items already joined together; with no entries the sequence is empty.
inline QByteArray previewerList(const QByteArray& entries) {
    return "<apple-preview:Bookmarks><rdf:Seq>" + entries + "</rdf:Seq></apple-preview:Bookmarks>";
}

} // namespace lv::testing
