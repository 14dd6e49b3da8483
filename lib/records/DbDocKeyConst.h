#pragma once

#include "lib/records/DbRawText.h"

namespace lv {

// The name of a value inside a library document. The texts are the stored
// package format and are shared with other copies of the program.
struct DbDocKeyConst : DbRawText<DbDocKeyConst> {
    using DbRawText::DbRawText;

    // Keys pass straight to the document database's text-keyed reads and
    // writes (doc.string(DbDocKeyConst::itemTitle)).
    operator QStringView() const { return rawValue; }
    operator const QString&() const { return rawValue; }

    const QString& description() const { return rawValue; }
    QString debugDescription() const { return QStringLiteral("DocKey(") + rawValue + QLatin1Char(')'); }

    // Common keys.
    static const DbDocKeyConst id;
    static const DbDocKeyConst type;
    static const DbDocKeyConst typeOfPropertyMeta;
    static const DbDocKeyConst modifyTime;
    static const DbDocKeyConst userPrefData;
    static const DbDocKeyConst versionId;
    static const DbDocKeyConst versionHistory;
    static const DbDocKeyConst versionTime;

    // Item keys, in declaration order.
    static const DbDocKeyConst itemTitle;
    static const DbDocKeyConst itemSubtitle;
    static const DbDocKeyConst itemAbstract;
    static const DbDocKeyConst itemExtra;
    static const DbDocKeyConst itemArchive;
    static const DbDocKeyConst itemArchiveLoc;
    static const DbDocKeyConst itemEdition;
    static const DbDocKeyConst itemSeries;
    static const DbDocKeyConst itemSeriesno;
    static const DbDocKeyConst itemVolume;
    static const DbDocKeyConst itemVolumecnt;
    static const DbDocKeyConst itemPage;
    static const DbDocKeyConst itemPagecnt;
    static const DbDocKeyConst itemContainer;
    static const DbDocKeyConst itemPlace;
    static const DbDocKeyConst itemDistr;
    static const DbDocKeyConst itemIsbn;
    static const DbDocKeyConst itemUrl;
    static const DbDocKeyConst itemMedium;
    static const DbDocKeyConst itemLang;
    static const DbDocKeyConst itemSize;
    static const DbDocKeyConst itemDuration;
    static const DbDocKeyConst itemHistory;
    static const DbDocKeyConst itemEvent;
    static const DbDocKeyConst itemDoi;
    static const DbDocKeyConst itemIssn;
    static const DbDocKeyConst itemGenre;
    static const DbDocKeyConst itemSection;
    static const DbDocKeyConst itemNo;
    static const DbDocKeyConst itemSession;
    static const DbDocKeyConst itemIssue;
    static const DbDocKeyConst itemJournal;
    static const DbDocKeyConst itemCountry;
    static const DbDocKeyConst itemAssignee;
    static const DbDocKeyConst itemAuthority;
    static const DbDocKeyConst itemAppno;
    static const DbDocKeyConst itemStatus;
    static const DbDocKeyConst itemGroup;
    static const DbDocKeyConst itemTags;
    static const DbDocKeyConst itemKeywords;
    static const DbDocKeyConst itemMarked;
    static const DbDocKeyConst itemRating;
    static const DbDocKeyConst itemNotes;
    static const DbDocKeyConst itemAssets;
    static const DbDocKeyConst itemSources;
    static const DbDocKeyConst itemModifyTime;
    static const DbDocKeyConst itemDocType;
    static const DbDocKeyConst itemAuthor0;
    static const DbDocKeyConst itemAuthor1;
    static const DbDocKeyConst itemAuthor2;
    static const DbDocKeyConst itemAuthor3;
    static const DbDocKeyConst itemAuthor4;
    static const DbDocKeyConst itemImportAt;
    static const DbDocKeyConst itemOpenAt;
    static const DbDocKeyConst itemDate;
    static const DbDocKeyConst itemAccessDate;
    static const DbDocKeyConst itemFileDate;

    // Keys of note documents: the owning item, the Markdown, its plain text.
    static const DbDocKeyConst noteItem;
    static const DbDocKeyConst noteMarkdown;
    static const DbDocKeyConst notePlainText;
    static const DbDocKeyConst noteHtml;
    static const DbDocKeyConst noteFiles;
    // Groups and tags.
    static const DbDocKeyConst groupName; // also a tag's name
    static const DbDocKeyConst groupRule;
    static const DbDocKeyConst groupParent;
    static const DbDocKeyConst index; // position among siblings or tags
    static const DbDocKeyConst tagColor;

    // An asset's stored path, its file name and its item.
    static const DbDocKeyConst assetPath;
    static const DbDocKeyConst assetPathName;
    static const DbDocKeyConst assetItem;
    // When the file was attached, in whole seconds since 1970.
    static const DbDocKeyConst assetFileMTime;
};

} // namespace lv

LV_DB_RAW_TEXT_STD_HASH(DbDocKeyConst)
