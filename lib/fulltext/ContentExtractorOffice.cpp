/*
 * Reads the text of DOCX, XLSX and PPTX files, which are zip archives of XML parts. For workbooks
 * and presentations, the main part lists sheets or slides by relationship id, a relationships part
 * maps each id to a target, and the target is resolved to an archive entry. The small parts are
 * loaded as trees, while the large ones are streamed, with element depths marking what is open.
 * Missing main parts fail the file; a missing sheet or slide is skipped.
 */
#include "lib/fulltext/ContentExtractor.h"

#include "lib/fulltext/XmlParts.h"
#include "lib/fulltext/ZipArchive.h"
#include "lib/util/StringError.h"

#include <QDir>
#include <QHash>

#include <memory>

namespace lv {

namespace {

// Elements are matched by these namespace names, so the prefixes a part uses do not matter.
constexpr const char* kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kDocumentRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kSpreadsheetML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kPresentationML = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kDrawingML = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kWordprocessingML = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

using RelationshipMap = QHash<QString, QString>;

// Replaces the archive's own message with the one for the format. Exceptions of other types pass
// through unchanged.
std::unique_ptr<ZipArchive> openArchive(const QString& path, const QString& failure) {
    try {
        return std::make_unique<ZipArchive>(path);
    } catch (const StringError&) {
        throw StringError(failure);
    }
}

// Absent when the archive gives no bytes for the name; the callers decide whether that fails the
// file.
std::optional<xml::Document> readXMLPart(const ZipArchive& archive, const QString& name) {
    const auto bytes = archive.read(name);
    if (!bytes)
        return std::nullopt;
    return xml::Document::parse(*bytes);
}

// Maps each Id to its Target as written, still unresolved. An entry lacking either is ignored, and
// a repeated Id keeps its last target.
RelationshipMap relationships(const xml::Document& part) {
    RelationshipMap map;
    for (xmlNodePtr r : xml::children(part.root(), "Relationship", kPackageRelationships)) {
        const auto id = xml::attribute(r, "Id", nullptr);
        const auto target = xml::attribute(r, "Target", nullptr);
        if (id && target)
            map.insert(*id, *target);
    }
    return map;
}

// A target is relative to the part's folder; one starting with "/" names a
// part from the package's root.
QString partPath(const QString& folder, const QString& target) {
    // From "xl/", both "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" give
    // "xl/worksheets/sheet1.xml", and "../a.xml" gives "a.xml". Cleaning matters because the
    // archive is asked for an entry by its name.
    if (target.startsWith(u'/'))
        return QDir::cleanPath(target.mid(1));
    return QDir::cleanPath(folder + target);
}

// Keeps document order, on which the order of sheets and slides in the text depends.
std::vector<xmlNodePtr> childElements(const std::vector<xmlNodePtr>& of, const char* local, const char* ns) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr e : of)
        for (xmlNodePtr c : xml::children(e, local, ns))
            out.push_back(c);
    return out;
}

// Runs first, then the item's own text; phonetic runs add nothing.
QStringList readSharedStrings(const QByteArray& part) {
    // Cells refer to these strings by position, so each item must add exactly one entry, even an
    // empty one. Depths count from 0 at the root: an item is at 1, its own text element at 2, and
    // a run's text element at 3.
    QStringList strings;
    xml::Reader reader(part);
    int itemDepth = -1;
    QString runs;
    QString own;
    int textDepth = -1;
    bool inRunText = false;
    bool inRun = false;
    for (;;) {
        const auto step = reader.next();
        if (step == xml::Reader::Step::done)
            break;
        if (step == xml::Reader::Step::element) {
            if (itemDepth < 0) {
                if (reader.isLocal("si", kSpreadsheetML) && reader.depth() == 1) {
                    // An empty element gets no end step, so its entry has to be added here;
                    // leaving it out would shift all later indexes by one.
                    if (reader.isEmptyElement()) {
                        strings << QString();
                        continue;
                    }
                    itemDepth = reader.depth();
                    runs.clear();
                    own.clear();
                }
                continue;
            }
            const int d = reader.depth();
            // Set anew at each direct child of the item, so a text element two levels down counts
            // only while that child is a run. This is what keeps phonetic text out.
            if (d == itemDepth + 1)
                inRun = reader.isLocal("r", kSpreadsheetML);
            if (reader.isLocal("t", kSpreadsheetML) && !reader.isEmptyElement()) {
                if (d == itemDepth + 1) {
                    textDepth = d;
                    inRunText = false;
                } else if (d == itemDepth + 2 && inRun) {
                    textDepth = d;
                    inRunText = true;
                }
            }
        } else if (step == xml::Reader::Step::text) {
            // Accepts only text directly inside the open text element. A string may come in
            // several pieces, hence the appending.
            if (textDepth >= 0 && reader.depth() == textDepth + 1)
                (inRunText ? runs : own) += reader.value();
        } else if (step == xml::Reader::Step::endElement) {
            if (textDepth >= 0 && reader.depth() == textDepth && reader.isLocal("t", kSpreadsheetML)) {
                textDepth = -1;
            } else if (itemDepth >= 0 && reader.depth() == itemDepth) {
                // The item's own text follows its runs whatever their order in the part: own text
                // "a" and runs "b" and "c" give "bca".
                strings << runs + own;
                itemDepth = -1;
            }
        }
    }
    return strings;
}

// A worksheet's rows as comma-separated cells, trailing empty rows dropped.
// Rows are written straight into the text; the rows after the last one with a
// value are cut off at the end (all stay when no row has one).
void appendSheetRows(const QByteArray& part, const QStringList& shared, QString& out) {
    // The text already holds the sheet's name and earlier sheets, so the end mark starts at its
    // current size and nothing before it can be cut.
    xml::Reader reader(part);
    bool firstLine = true;
    bool anyValue = false;
    // Where the text ends after the last row with a value.
    qsizetype valuedEnd = out.size();
    bool firstCell = true;
    bool rowHasValue = false;
    bool inRow = false;
    int rowDepth = -1;
    int cellDepth = -1;
    bool sharedCell = false;
    // A shared cell's index; other cells' text goes straight into out.
    QString index;
    // Moves the end mark past a row with a value, including the commas after its last value.
    const auto endRow = [&] {
        if (rowHasValue) {
            valuedEnd = out.size();
            anyValue = true;
        }
        rowHasValue = false;
        inRow = false;
    };
    // An index that is not a number, is out of range or names an empty string adds nothing and
    // does not make the row count as valued.
    const auto endCell = [&] {
        if (sharedCell) {
            bool ok = false;
            const int at = index.trimmed().toInt(&ok);
            if (ok && at >= 0 && at < shared.size() && !shared.at(at).isEmpty()) {
                out += shared.at(at);
                rowHasValue = true;
            }
        }
        cellDepth = -1;
    };
    for (;;) {
        const auto step = reader.next();
        if (step == xml::Reader::Step::done)
            break;
        if (step == xml::Reader::Step::element) {
            if (!inRow) {
                // A row sits at depth 2, below the worksheet and its sheet data.
                if (reader.isLocal("row", kSpreadsheetML) && reader.depth() == 2) {
                    inRow = true;
                    rowDepth = reader.depth();
                    // The break goes before each row but the first. Rows "1,,3" and "," first give
                    // "1,,3\n,", and the final cut leaves "1,,3".
                    if (!firstLine)
                        out += u'\n';
                    firstLine = false;
                    firstCell = true;
                    if (reader.isEmptyElement())
                        endRow();
                }
                continue;
            }
            // Only cells directly under the row count. They are joined in the order of the part
            // without looking at their references, so a column left out of the file adds no comma.
            if (cellDepth < 0 && reader.depth() == rowDepth + 1 && reader.isLocal("c", kSpreadsheetML)) {
                if (!firstCell)
                    out += u',';
                firstCell = false;
                index.clear();
                // Type "s" means that the cell holds an index into the shared strings, not the
                // text itself.
                sharedCell = reader.attributeIs("t", "s");
                cellDepth = reader.depth();
                // With no end step to come, the cell is closed at once; otherwise the next cells
                // would be taken as part of it.
                if (reader.isEmptyElement())
                    endCell();
            }
        } else if (step == xml::Reader::Step::text) {
            // Text at any depth in the cell counts, so inline strings are read as well as plain
            // values.
            if (cellDepth >= 0) {
                if (sharedCell) {
                    index += reader.value();
                } else if (const qsizetype before = out.size();
                           reader.appendValue(out), out.size() > before) {
                    rowHasValue = true;
                }
            }
        } else if (step == xml::Reader::Step::endElement) {
            // The cell is tested before the row. Comparing depths finds the matching end without
            // looking at names, as deeper elements end at greater depths.
            if (cellDepth >= 0 && reader.depth() == cellDepth)
                endCell();
            else if (inRow && reader.depth() == rowDepth)
                endRow();
        }
    }
    if (anyValue)
        out.truncate(valuedEnd);
    // Ends the last row and leaves an empty line before the next sheet's name.
    out += QStringLiteral("\n\n");
}

// Each DrawingML paragraph of a slide, wherever it sits, a line; nothing inside
// a paragraph is looked at twice.
void appendSlideParagraphs(const QByteArray& part, QString& out) {
    xml::Reader reader(part);
    int paragraphDepth = -1;
    for (;;) {
        const auto step = reader.next();
        if (step == xml::Reader::Step::done)
            break;
        if (step == xml::Reader::Step::element) {
            // While a paragraph is open, another one inside it does not start a line; its text
            // joins the outer paragraph.
            if (paragraphDepth < 0 && reader.isLocal("p", kDrawingML)) {
                if (reader.isEmptyElement())
                    out += u'\n';
                else
                    paragraphDepth = reader.depth();
            }
        } else if (step == xml::Reader::Step::text) {
            // Takes text at any depth, so the pieces of differently formatted runs join without a
            // separator.
            if (paragraphDepth >= 0)
                out += reader.value();
        } else if (step == xml::Reader::Step::endElement) {
            if (paragraphDepth >= 0 && reader.depth() == paragraphDepth) {
                out += u'\n';
                paragraphDepth = -1;
            }
        }
    }
}

// A paragraph a line; tabs and breaks inside one as they stand, deleted text
// and field codes left out.
QString wordDocumentText(const QByteArray& part) {
    // A paragraph with the text "a", a tab and the text "b" gives "a\tb\n".
    xml::Reader reader(part);
    QString out;
    int textDepth = -1;
    for (;;) {
        const auto step = reader.next();
        if (step == xml::Reader::Step::done)
            break;
        if (step == xml::Reader::Step::element) {
            if (!reader.inNamespace(kWordprocessingML))
                continue;
            const QString name = reader.localName();
            // Only this element opens text. Deleted text and field codes sit in elements of other
            // names, so their characters are passed over.
            if (name == u"t" && !reader.isEmptyElement())
                textDepth = reader.depth();
            else if (name == u"tab")
                out += u'\t';
            else if (name == u"br" || name == u"cr")
                out += u'\n';
            else if (name == u"p" && reader.isEmptyElement())
                out += u'\n';
        } else if (step == xml::Reader::Step::text) {
            if (textDepth >= 0)
                out += reader.value();
        } else if (step == xml::Reader::Step::endElement) {
            // The end of a text element is checked first, then that of a paragraph. Paragraph ends
            // are matched by name and not by depth, so a nested paragraph ends a line of its own.
            if (textDepth >= 0 && reader.depth() == textDepth) {
                textDepth = -1;
            } else if (reader.isLocal("p", kWordprocessingML)) {
                out += u'\n';
            }
        }
    }
    return out;
}

} // namespace

void ContentExtractor::extractDOCX() {
    // Opened directly, so an archive that cannot be opened is reported in its own words; only a
    // missing main part gives the message below.
    const ZipArchive archive(url_.toLocalFile());
    const auto part = archive.read(QStringLiteral("word/document.xml"));
    if (!part)
        throw StringError(QStringLiteral("Invalid docx content"));
    content_ = wordDocumentText(*part);
}

void ContentExtractor::extractXLSX() {
    const QString failure = QStringLiteral("Invalid xlsx content");
    const auto archive = openArchive(url_.toLocalFile(), failure);
    // The relationships and the workbook are both required, as sheets cannot be located without
    // them.
    const auto rels = readXMLPart(*archive, QStringLiteral("xl/_rels/workbook.xml.rels"));
    if (!rels)
        throw StringError(failure);
    // A workbook without shared strings has an empty table.
    const auto sharedPart = archive->read(QStringLiteral("xl/sharedStrings.xml"));
    const auto workbook = readXMLPart(*archive, QStringLiteral("xl/workbook.xml"));
    if (!workbook)
        throw StringError(failure);
    const RelationshipMap map = relationships(*rels);
    const QStringList shared = sharedPart ? readSharedStrings(*sharedPart) : QStringList();
    QString out;
    if (xmlNodePtr root = workbook->root()) {
        // Follows the workbook's list, so sheets appear in its order whatever their part names
        // are.
        for (xmlNodePtr sheet :
             childElements(xml::children(root, "sheets", kSpreadsheetML), "sheet", kSpreadsheetML)) {
            // The relationship id is the attribute in this namespace; the sheet's own number is a
            // separate attribute and would not match the map.
            const auto id = xml::attribute(sheet, "id", kDocumentRelationships);
            if (!id || map.isEmpty() || !map.contains(*id))
                continue;
            const auto bytes = archive->read(partPath(QStringLiteral("xl/"), map.value(*id)));
            if (!bytes)
                continue;
            // Added only once the part has been read, so a sheet without a part leaves no name
            // behind. A sheet "A" with one row of 1 and 2 gives "A\n1,2\n\n".
            out += xml::attribute(sheet, "name", nullptr).value_or(QString());
            out += u'\n';
            appendSheetRows(*bytes, shared, out);
        }
    }
    content_ = std::move(out);
}

void ContentExtractor::extractPPTX() {
    const QString failure = QStringLiteral("Invalid pptx content");
    const auto archive = openArchive(url_.toLocalFile(), failure);
    const auto rels = readXMLPart(*archive, QStringLiteral("ppt/_rels/presentation.xml.rels"));
    if (!rels)
        throw StringError(failure);
    const auto presentation = readXMLPart(*archive, QStringLiteral("ppt/presentation.xml"));
    if (!presentation)
        throw StringError(failure);
    const RelationshipMap map = relationships(*rels);
    QString out;
    if (xmlNodePtr root = presentation->root()) {
        QStringList targets;
        for (xmlNodePtr slide :
             childElements(xml::children(root, "sldIdLst", kPresentationML), "sldId", kPresentationML)) {
            // A slide entry also has a plain id attribute without a namespace, so the namespace is
            // needed to get the one used in the map.
            const auto id = xml::attribute(slide, "id", kDocumentRelationships);
            if (id && !map.isEmpty() && map.contains(*id))
                targets << map.value(*id);
        }
        // Slides are read in the order of the presentation's list, not by part name, and one whose
        // part is missing is left out.
        for (const QString& target : targets)
            if (const auto bytes = archive->read(partPath(QStringLiteral("ppt/"), target)))
                appendSlideParagraphs(*bytes, out);
    }
    content_ = std::move(out);
}

} // namespace lv
