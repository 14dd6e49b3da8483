/*
 * Defines the stored texts behind the document keys, the fixed document ids and the record kinds
 * that the three included headers declare. Record code passes a key to the document database,
 * where its text selects the entry, so changing a text here makes values already saved under the
 * old one unreachable through that key. The constants are built during static initialisation,
 * whose order across source files is not fixed, so a global in another file must not read them
 * while it is being built; DbItem.cpp reads them from function-local statics, which run at first
 * use.
 */
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"

namespace lv {

const DbDocKeyConst DbDocKeyConst::id{QStringLiteral("id")};
const DbDocKeyConst DbDocKeyConst::type{QStringLiteral("_t")};
const DbDocKeyConst DbDocKeyConst::typeOfPropertyMeta{QStringLiteral("_tt")};
// Shares the text "_mtime" with itemModifyTime, so both name one entry and writing through either
// replaces the value the other reads.
const DbDocKeyConst DbDocKeyConst::modifyTime{QStringLiteral("_mtime")};
const DbDocKeyConst DbDocKeyConst::userPrefData{QStringLiteral("upd")};
const DbDocKeyConst DbDocKeyConst::versionId{QStringLiteral("versionid")};
const DbDocKeyConst DbDocKeyConst::versionHistory{QStringLiteral("verhistory")};
const DbDocKeyConst DbDocKeyConst::versionTime{QStringLiteral("vermtime")};
const DbDocKeyConst DbDocKeyConst::itemTitle{QStringLiteral("title")};
const DbDocKeyConst DbDocKeyConst::itemSubtitle{QStringLiteral("subtitle")};
const DbDocKeyConst DbDocKeyConst::itemAbstract{QStringLiteral("abstr")};
// DbItem::fixedCiteKey passes this text to CiteKey::fixedKey, with an empty string when the entry
// is missing.
const DbDocKeyConst DbDocKeyConst::itemExtra{QStringLiteral("extra")};
const DbDocKeyConst DbDocKeyConst::itemArchive{QStringLiteral("archive")};
const DbDocKeyConst DbDocKeyConst::itemArchiveLoc{QStringLiteral("archloc")};
const DbDocKeyConst DbDocKeyConst::itemEdition{QStringLiteral("edition")};
const DbDocKeyConst DbDocKeyConst::itemSeries{QStringLiteral("series")};
const DbDocKeyConst DbDocKeyConst::itemSeriesno{QStringLiteral("seriesno")};
const DbDocKeyConst DbDocKeyConst::itemVolume{QStringLiteral("volume")};
const DbDocKeyConst DbDocKeyConst::itemVolumecnt{QStringLiteral("volumecnt")};
const DbDocKeyConst DbDocKeyConst::itemPage{QStringLiteral("page")};
const DbDocKeyConst DbDocKeyConst::itemPagecnt{QStringLiteral("pagecnt")};
const DbDocKeyConst DbDocKeyConst::itemContainer{QStringLiteral("container")};
const DbDocKeyConst DbDocKeyConst::itemPlace{QStringLiteral("place")};
const DbDocKeyConst DbDocKeyConst::itemDistr{QStringLiteral("distr")};
const DbDocKeyConst DbDocKeyConst::itemIsbn{QStringLiteral("isbn")};
const DbDocKeyConst DbDocKeyConst::itemUrl{QStringLiteral("url")};
const DbDocKeyConst DbDocKeyConst::itemMedium{QStringLiteral("medium")};
const DbDocKeyConst DbDocKeyConst::itemLang{QStringLiteral("lang")};
const DbDocKeyConst DbDocKeyConst::itemSize{QStringLiteral("size")};
// DbItem reads a number here, taking 0 when there is none, and keeps the text from
// LvUtil::stringFromDuration only when it is not empty.
const DbDocKeyConst DbDocKeyConst::itemDuration{QStringLiteral("duration")};
const DbDocKeyConst DbDocKeyConst::itemHistory{QStringLiteral("history")};
const DbDocKeyConst DbDocKeyConst::itemEvent{QStringLiteral("event")};
const DbDocKeyConst DbDocKeyConst::itemDoi{QStringLiteral("doi")};
const DbDocKeyConst DbDocKeyConst::itemIssn{QStringLiteral("issn")};
const DbDocKeyConst DbDocKeyConst::itemGenre{QStringLiteral("genre")};
const DbDocKeyConst DbDocKeyConst::itemSection{QStringLiteral("section")};
const DbDocKeyConst DbDocKeyConst::itemNo{QStringLiteral("no")};
const DbDocKeyConst DbDocKeyConst::itemSession{QStringLiteral("sssn")};
const DbDocKeyConst DbDocKeyConst::itemIssue{QStringLiteral("issue")};
const DbDocKeyConst DbDocKeyConst::itemJournal{QStringLiteral("jrnl")};
const DbDocKeyConst DbDocKeyConst::itemCountry{QStringLiteral("cntry")};
const DbDocKeyConst DbDocKeyConst::itemAssignee{QStringLiteral("assgn")};
const DbDocKeyConst DbDocKeyConst::itemAuthority{QStringLiteral("auth")};
const DbDocKeyConst DbDocKeyConst::itemAppno{QStringLiteral("appno")};
const DbDocKeyConst DbDocKeyConst::itemStatus{QStringLiteral("status")};
const DbDocKeyConst DbDocKeyConst::itemGroup{QStringLiteral("group")};
// An array of strings that DbItem loads into a set, so duplicates collapse and the joined text has
// no fixed order.
const DbDocKeyConst DbDocKeyConst::itemTags{QStringLiteral("tags")};
const DbDocKeyConst DbDocKeyConst::itemKeywords{QStringLiteral("keywords")};
// DbItem takes a bool as it is and otherwise counts a number other than 0 as marked; a missing
// entry is unmarked.
const DbDocKeyConst DbDocKeyConst::itemMarked{QStringLiteral("marked")};
const DbDocKeyConst DbDocKeyConst::itemRating{QStringLiteral("rating")};
const DbDocKeyConst DbDocKeyConst::itemNotes{QStringLiteral("notes")};
// The same text as assetItem, which does not clash because notes and assets are separate documents
// with different kinds.
const DbDocKeyConst DbDocKeyConst::noteItem{QStringLiteral("item")};
const DbDocKeyConst DbDocKeyConst::assetPath{QStringLiteral("path")};
const DbDocKeyConst DbDocKeyConst::assetPathName{QStringLiteral("pathname")};
const DbDocKeyConst DbDocKeyConst::assetItem{QStringLiteral("item")};
const DbDocKeyConst DbDocKeyConst::assetFileMTime{QStringLiteral("filemtime")};
const DbDocKeyConst DbDocKeyConst::noteMarkdown{QStringLiteral("md")};
const DbDocKeyConst DbDocKeyConst::notePlainText{QStringLiteral("plainText")};
const DbDocKeyConst DbDocKeyConst::noteHtml{QStringLiteral("html")};
const DbDocKeyConst DbDocKeyConst::noteFiles{QStringLiteral("files")};
// DbGroup's constructor reads "name", "rule", "parent" and "index" as literals, so a change to
// these four texts must be made there too.
const DbDocKeyConst DbDocKeyConst::groupName{QStringLiteral("name")};
const DbDocKeyConst DbDocKeyConst::groupRule{QStringLiteral("rule")};
const DbDocKeyConst DbDocKeyConst::groupParent{QStringLiteral("parent")};
const DbDocKeyConst DbDocKeyConst::index{QStringLiteral("index")};
const DbDocKeyConst DbDocKeyConst::tagColor{QStringLiteral("color")};
const DbDocKeyConst DbDocKeyConst::itemAssets{QStringLiteral("assets")};
const DbDocKeyConst DbDocKeyConst::itemSources{QStringLiteral("source")};
const DbDocKeyConst DbDocKeyConst::itemModifyTime{QStringLiteral("_mtime")};
const DbDocKeyConst DbDocKeyConst::itemDocType{QStringLiteral("doctype")};
const DbDocKeyConst DbDocKeyConst::itemAuthor0{QStringLiteral("au0")};
const DbDocKeyConst DbDocKeyConst::itemAuthor1{QStringLiteral("au1")};
const DbDocKeyConst DbDocKeyConst::itemAuthor2{QStringLiteral("au2")};
const DbDocKeyConst DbDocKeyConst::itemAuthor3{QStringLiteral("au3")};
const DbDocKeyConst DbDocKeyConst::itemAuthor4{QStringLiteral("au4")};
// DbItem reads this, "openat" and "_mtime" as doubles, with 0.0 for a missing value.
const DbDocKeyConst DbDocKeyConst::itemImportAt{QStringLiteral("importat")};
const DbDocKeyConst DbDocKeyConst::itemOpenAt{QStringLiteral("openat")};
// DbItem derives the year from this text: with a Gregorian calendar "2021-05" gives 2021 directly,
// while less regular forms go through LvUtil::parseDateString.
const DbDocKeyConst DbDocKeyConst::itemDate{QStringLiteral("date")};
const DbDocKeyConst DbDocKeyConst::itemAccessDate{QStringLiteral("accessd")};
const DbDocKeyConst DbDocKeyConst::itemFileDate{QStringLiteral("filedate")};

// DbGroup puts this id in place of an absent, empty or "-1" parent, so groups saved without a
// parent land under the root.
const DbDocIdConst DbDocIdConst::rootGroup{QStringLiteral("ap_rg_")};
const DbDocIdConst DbDocIdConst::userPreference{QStringLiteral("ap_up_")};
const DbDocIdConst DbDocIdConst::versions{QStringLiteral("ap_vh_")};

const DbDocTypeConst DbDocTypeConst::tpItem{QStringLiteral("I")};
const DbDocTypeConst DbDocTypeConst::tpNote{QStringLiteral("N")};
const DbDocTypeConst DbDocTypeConst::tpTag{QStringLiteral("T")};
const DbDocTypeConst DbDocTypeConst::tpGroup{QStringLiteral("G")};
const DbDocTypeConst DbDocTypeConst::tpAsset{QStringLiteral("AST")};
const DbDocTypeConst DbDocTypeConst::tpArchive{QStringLiteral("ARC")};
const DbDocTypeConst DbDocTypeConst::tpDeleted{QStringLiteral("D_")};
// These three are plain strings, not DbDocTypeConst values, so they have no rawValue member and
// are used as text directly.
const QString DbDocTypeConst::userPreferenceKind = QStringLiteral("UP");
const QString DbDocTypeConst::versionsKind = QStringLiteral("HV");
const QString DbDocTypeConst::propertyMetaKind = QStringLiteral("P");

} // namespace lv
