// The editor's commits over a real library: merged saves, deletion of an emptied
// note, the notes list's say, re-identified notes, a closed library, and the
// crash copy on a real folder.
#include "app/component/noteeditor/NoteEditorModel.h"
#include "app/util/AppGlobals.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbNote.h"

#include <QTemporaryDir>

namespace lv {
namespace {

using namespace testing;

// Stands in for the notes list: it records what the editor reports so a test can check it, and its
// answer to containsNote can be switched to steer a commit.
struct Listing : NoteEditorDelegate {
    QSet<QString> listed;
    bool listsEverything = true;
    QStringList removed;
    QList<QPair<QString, QString>> renamed;
    int changes = 0;
    // Overwritten by each noteSaved call, so it holds the first image from the latest report, or
    // nullopt if that text had none.
    std::optional<QUrl> image;

    void noteSaved(const QString&, const QString&, const std::optional<QUrl>& firstImage,
                   const QDateTime&) override {
        ++changes;
        image = firstImage;
    }
    void noteRemoved(const QString& id) override { removed << id; }
    void noteIDChanged(const QString& from, const QString& to) override { renamed << qMakePair(from, to); }
    // Says yes to any ID by default. With listsEverything false and listed empty, each note counts
    // as gone from the list.
    bool containsNote(const QString& id) const override { return listsEverything || listed.contains(id); }
    void revealNote(const QString&) override {}
};

class NoteEditorModelTest : public ItemOpsTest {
protected:
    // The base fixture runs first because the editor is created on its store. The app support
    // directory is shared by the whole process, so the old value is kept for TearDown, and the
    // temporary folder is set before the editor exists.
    void SetUp() override {
        ItemOpsTest::SetUp();
        previousSupport = appSupportDirectory();
        setAppSupportDirectory(support.path());
        editor = NoteEditorModel::create(store);
        editor->setDelegate(&listing);
    }
    // Undoes SetUp in reverse: the editor goes while its store is still up, then the directory is
    // restored, then the base fixture ends.
    void TearDown() override {
        editor.reset();
        setAppSupportDirectory(previousSupport);
        ItemOpsTest::TearDown();
    }

    // A note stored in the library, as the notes list hands it over.
    NoteEditorModel::NoteObject stored(const QString& text) {
        // The empty ID makes the store assign one. The fixed time lies in November 2023, so a
        // crash record stamped with the current time is newer than the stored note, which the
        // restore on opening depends on.
        const auto id = await(
            store->saveNote(QString(), text, QDateTime::fromSecsSinceEpoch(1'700'000'000), QString(), {}));
        EXPECT_TRUE(id.isSuccess());
        return *NoteEditorModel::NoteObject::from(store->noteByID(id.value()));
    }
    QString storedText(const QString& id) {
        const auto note = store->noteByID(id);
        return note ? note->markdown : QStringLiteral("<none>");
    }
    // The store returns notes in groups, so the total is the sum of the group sizes.
    int noteCount() {
        int notes = 0;
        for (const auto& group : store->allNotes())
            notes += group.notes.size();
        return notes;
    }
    // Looks for the crash copy's file on disk rather than asking the editor, so it also holds for
    // records written by another editor that shares the same auto-saves.
    bool hasRecord(const QString& id) { return QFileInfo::exists(editor->autoSaves().fileFor(id)); }

    QTemporaryDir support;
    QString previousSupport;
    Listing listing;
    std::shared_ptr<NoteEditorModel> editor;
};

TEST_F(NoteEditorModelTest, AFinalCommitSavesTheTextAndCleansUp) {
    const auto note = stored("first");
    editor->open(note);
    EXPECT_FALSE(editor->isDirty());
    // One time serves both the edit and the record. The commit saves the note with that time, so
    // the record is equal to it, not newer, and can be dropped.
    const QDateTime typed = QDateTime::currentDateTimeUtc();
    editor->textDidChange("first, then more", typed);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(editor->autoSave(typed), NoteAutoSave::WriteResult::written);

    const auto outcome = await(editor->commitEditingNote(true));
    ASSERT_TRUE(outcome.isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("first, then more"));
    EXPECT_FALSE(editor->isDirty());
    EXPECT_FALSE(editor->isCommitting(note.id));
    // The record carried the saved time, so it was no newer and went.
    EXPECT_FALSE(hasRecord(note.id));

    // A clean note is not saved again, and a stray record of it goes.
    ASSERT_EQ(editor->autoSaves().write({note.id, typed.addSecs(-100), "old", ""}),
              NoteAutoSave::WriteResult::written);
    // The editor is clean here, so this commit has no text to save. The record just written is 100
    // seconds older than the saved text, and the final commit still clears it.
    EXPECT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_FALSE(hasRecord(note.id));
}

TEST_F(NoteEditorModelTest, CommitsInFlightMergeIntoOneFinalSaveOfTheLatestText) {
    const auto note = stored("v0");
    editor->open(note);
    editor->textDidChange("v1");
    // The three commits are issued without running the main loop in between, so the later two
    // arrive while the first is in flight.
    const auto first = editor->commitEditingNote(false);
    editor->textDidChange("v2");
    const auto second = editor->commitEditingNote(false);
    editor->textDidChange("v3, the latest");
    const auto last = editor->commitEditingNote(true);
    EXPECT_TRUE(editor->isCommitting(note.id));

    // The first caller hears only once the final save of the latest text is done.
    const auto firstOutcome = await(first);
    ASSERT_TRUE(firstOutcome.isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("v3, the latest"));
    // These two are read without waiting: by the time the first caller has its answer, the merged
    // commits must already hold theirs.
    EXPECT_TRUE(second.result() && second.result()->isSuccess());
    EXPECT_TRUE(last.result() && last.result()->isSuccess());
    EXPECT_FALSE(editor->isCommitting(note.id));
    EXPECT_FALSE(editor->isDirty());
}

TEST_F(NoteEditorModelTest, TextTypedWhileASaveIsInFlightKeepsTheNoteDirty) {
    const auto note = stored("a");
    editor->open(note);
    editor->textDidChange("ab");
    const auto commit = editor->commitEditingNote(false);
    // The commit took "ab" when it was called, so this text is not part of it. Its success must
    // not mark the note clean, or "abc" would never be saved.
    editor->textDidChange("abc");
    ASSERT_TRUE(await(commit).isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("ab"));
    EXPECT_TRUE(editor->isDirty());
}

TEST_F(NoteEditorModelTest, AnEmptiedNoteIsDeletedOnlyByAFinalCommit) {
    const auto note = stored("to be emptied");
    editor->open(note);
    editor->textDidChange("x");
    ASSERT_EQ(editor->autoSave(), NoteAutoSave::WriteResult::written);
    editor->textDidChange("");

    // A pause with an empty text may just be someone about to retype. The commit succeeds but
    // leaves the stored note, the list and the crash record holding "x" untouched.
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("to be emptied"));
    EXPECT_TRUE(listing.removed.isEmpty());
    EXPECT_TRUE(hasRecord(note.id));

    // The same empty text with a final commit deletes the note, tells the list once and removes
    // the record.
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("<none>"));
    EXPECT_EQ(listing.removed, QStringList{note.id});
    EXPECT_FALSE(hasRecord(note.id));

    // Blank lines are text: a note of them is saved, not deleted.
    const auto blank = stored("b");
    editor->open(blank);
    editor->textDidChange(" \n\n");
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_EQ(storedText(blank.id), QStringLiteral(" \n\n"));
}

// No commit is made here: despite its name, noteSaved is reached from textDidChange alone, so the
// list follows the typing.
TEST_F(NoteEditorModelTest, TheListHearsEachChangeWithTheNotesFirstImage) {
    editor->open(stored("text"));
    const QString folder = store->database()->noteFileLocation();
    struct Case {
        const char* text;
        std::optional<QUrl> image;
    };
    const Case cases[] = {
        {"no image, a [link](https://a.example/x.png)", std::nullopt},
        {"![a](vidur://ntfiles/pic%201.png) then ![b](https://b.example/b.png)",
         QUrl::fromLocalFile(folder + "/pic 1.png")},
        {"`![not](code.png)`\n\n![web](https://b.example/b.png)", QUrl("https://b.example/b.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        editor->textDidChange(QString::fromUtf8(c.text));
        // An absent image is compared as an empty URL, and strings make a mismatch readable in the
        // test output.
        EXPECT_EQ(listing.image.value_or(QUrl()).toString(), c.image.value_or(QUrl()).toString());
    }
}

TEST_F(NoteEditorModelTest, ANoteTheListNoLongerShowsIsNotSaved) {
    const auto note = stored("kept as stored");
    editor->open(note);
    editor->textDidChange("typed after the list dropped it");
    ASSERT_EQ(editor->autoSave(), NoteAutoSave::WriteResult::written);
    listing.listsEverything = false;
    // The commit reports success although nothing is stored: the list's answer overrides the
    // unsaved text, and the crash record goes too, so the dropped words cannot come back on a
    // later opening.
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_EQ(storedText(note.id), QStringLiteral("kept as stored"));
    EXPECT_FALSE(hasRecord(note.id));
}

TEST_F(NoteEditorModelTest, ANewNoteTakesTheStoredIDAndStaysDirty) {
    NoteEditorModel::NoteObject fresh{QStringLiteral("new_id"), QString(), QDateTime(), QString(), {}};
    editor->open(fresh);
    editor->textDidChange("a new note");
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    ASSERT_EQ(listing.renamed.size(), 1);
    // The pair holds the old ID first and the one the store assigned second. The editor must
    // switch to the latter, or its next save would make another note.
    const QString id = listing.renamed.first().second;
    EXPECT_EQ(listing.renamed.first().first, QStringLiteral("new_id"));
    EXPECT_EQ(editor->editingNote()->id, id);
    EXPECT_EQ(storedText(id), QStringLiteral("a new note"));
    // Dirty even though the text is already stored: a non-final first save leaves the new note so,
    // and the final commit below clears it.
    EXPECT_TRUE(editor->isDirty());

    // The next commit saves under the new ID: still one note.
    editor->textDidChange("a new note, grown");
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_EQ(storedText(id), QStringLiteral("a new note, grown"));
    EXPECT_EQ(listing.renamed.size(), 1);
    EXPECT_FALSE(editor->isDirty());
    int notes = 0;
    for (const auto& group : store->allNotes())
        notes += group.notes.size();
    EXPECT_EQ(notes, 1);
}

// The quick note's Save: the button takes the focus, whose loss commits first;
// the click's final commit merges into it and must save under the stored ID.
TEST_F(NoteEditorModelTest, AFinalCommitMergedIntoANewNotesFirstSaveMakesOneNote) {
    // An empty ID and "new_id" must both be treated as a note not yet stored.
    for (const QString& newID : {QString(), QStringLiteral("new_id")}) {
        SCOPED_TRACE(newID.toStdString());
        // The listing outlives the round, so its renames are cleared for the size check below.
        // Notes from the earlier round stay in the library, which is why counts are compared with
        // the number before.
        listing.renamed.clear();
        const int before = noteCount();
        editor->open(NoteEditorModel::NoteObject{newID, QString(), QDateTime(), QString(), {}});
        editor->textDidChange("one click, one note");
        const auto focusOut = editor->commitEditingNote(false);
        const auto save = editor->commitEditingNote(true);
        ASSERT_TRUE(await(save).isSuccess());
        ASSERT_TRUE(focusOut.result() && focusOut.result()->isSuccess());
        EXPECT_EQ(noteCount(), before + 1);
        ASSERT_EQ(listing.renamed.size(), 1);
        const QString id = listing.renamed.first().second;
        EXPECT_EQ(storedText(id), QStringLiteral("one click, one note"));
        // Neither the ID the commit began under nor the one it ended with may stay marked as
        // committing.
        EXPECT_FALSE(editor->isCommitting(newID));
        EXPECT_FALSE(editor->isCommitting(id));
        EXPECT_FALSE(editor->isDirty());

        // Saving again updates that note.
        editor->textDidChange("one click, one note, edited");
        ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
        EXPECT_EQ(noteCount(), before + 1);
        EXPECT_EQ(storedText(id), QStringLiteral("one click, one note, edited"));
    }
}

// The quit's commit: every editor with a note open saves it finally, and the
// quit hears once all have answered.
TEST_F(NoteEditorModelTest, TheQuitCommitsEveryOpenEditorFinally) {
    const auto note = stored("stored");
    editor->open(note);
    editor->textDidChange("the last words");
    // A listing of its own keeps this editor's rename apart from the fixture's. Declared before
    // the editor, it also outlives it.
    Listing otherListing;
    auto other = NoteEditorModel::create(store);
    other->setDelegate(&otherListing);
    other->open(NoteEditorModel::NoteObject{QStringLiteral("new_id"), QString(), QDateTime(), QString(), {}});
    other->textDidChange("a new note at the quit");
    // An editor with no note open has nothing to save and must not keep the quit waiting.
    auto idle = NoteEditorModel::create(store);
    idle->open(std::nullopt);
    const int before = noteCount();

    bool done = false;
    NoteEditorModel::commitEveryEditorFinally([&] { done = true; });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }, 60s));
    EXPECT_EQ(storedText(note.id), QStringLiteral("the last words"));
    EXPECT_FALSE(editor->isDirty());
    ASSERT_EQ(otherListing.renamed.size(), 1);
    EXPECT_EQ(storedText(otherListing.renamed.first().second), QStringLiteral("a new note at the quit"));
    // One existing note was updated and one new note added, so the count grows by exactly one.
    EXPECT_EQ(noteCount(), before + 1);
    EXPECT_FALSE(hasRecord(note.id));

    // A second quit request saves the same notes, no new one.
    done = false;
    NoteEditorModel::commitEveryEditorFinally([&] { done = true; });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }, 60s));
    EXPECT_EQ(noteCount(), before + 1);
}

TEST_F(NoteEditorModelTest, ACommitWithoutAStoreFailsAndLosesNothing) {
    const auto note = stored("stored");
    // The library closed under the editor.
    NoteEditorModel::Commit::Outcome outcome = NoteEditorModel::Commit::Outcome::success(Void());
    {
        // The empty weak pointer plays the closed library. The auto-saves are shared with the
        // fixture's editor, so that editor can later find the record written here.
        auto orphan =
            std::make_shared<NoteEditorModel>(std::weak_ptr<LvDbStore>(), editor->autoSaves(), QString());
        orphan->open(note);
        orphan->textDidChange("unsaved words");
        ASSERT_EQ(orphan->autoSave(), NoteAutoSave::WriteResult::written);
        outcome = await(orphan->commitEditingNote(true));
        // The failed commit must leave the text dirty and release its in-flight mark, so nothing
        // is taken as saved.
        EXPECT_TRUE(orphan->isDirty());
        EXPECT_FALSE(orphan->isCommitting(note.id));
    }
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(dbErrorCode(outcome.error()), LvDbError::Code::cancelled);
    ASSERT_TRUE(hasRecord(note.id));

    // Opened again with a store, the unsaved words come back, dirty.
    editor->open(note);
    EXPECT_EQ(editor->text(), QStringLiteral("unsaved words"));
    EXPECT_TRUE(editor->isDirty());
}

TEST_F(NoteEditorModelTest, OpeningRestoresOnlyANewerRecordOfThisLibrary) {
    const auto note = stored("stored text");
    // Equal to the stored time: not restored.
    ASSERT_EQ(editor->autoSaves().write({note.id, note.modifyAt, "same time", ""}),
              NoteAutoSave::WriteResult::written);
    editor->open(note);
    EXPECT_EQ(editor->text(), QStringLiteral("stored text"));
    EXPECT_FALSE(editor->isDirty());

    // Newer, even with the same text: restored and dirty, the list told.
    ASSERT_EQ(editor->autoSaves().write({note.id, note.modifyAt.addMSecs(1500), "stored text", ""}),
              NoteAutoSave::WriteResult::written);
    // The earlier opening may have reported too, so the check is on the difference: restoring
    // tells the list once.
    const int before = listing.changes;
    editor->open(note);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(editor->editingNote()->modifyAt, note.modifyAt.addMSecs(1500));
    EXPECT_EQ(listing.changes, before + 1);

    // Discarding forgets the change and its record.
    editor->discardChanges();
    EXPECT_FALSE(editor->isDirty());
    EXPECT_FALSE(hasRecord(note.id));
}

} // namespace
} // namespace lv

namespace lv {
namespace {

using namespace testing;

class NoteAttachmentsTest : public NoteEditorModelTest {
protected:
    // A file copied into the note folder, as an insertion does.
    QUrl inserted(const QString& name) {
        // The folder may not exist before the first attachment, so it is made first. The file is
        // closed when it goes out of scope, before a test looks at it.
        const QString folder = store->database()->noteFileLocation();
        QDir().mkpath(folder);
        QFile file(folder + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        return QUrl::fromLocalFile(file.fileName());
    }
    QString link(const QUrl& file) {
        return QStringLiteral("![](vidur://") +
               QDir(store->database()->userDbUrl()).relativeFilePath(file.toLocalFile()) + u')';
    }
    static bool exists(const QUrl& file) { return QFileInfo::exists(file.toLocalFile()); }
};

TEST_F(NoteAttachmentsTest, AFinalCommitKeepsTheLinkedFilesAndRemovesTheOthers) {
    const auto note = stored("text");
    editor->open(note);
    const QUrl kept = inserted("kept.png"), dropped = inserted("dropped.png");
    editor->addAttachment(kept);
    editor->addAttachment(dropped);
    editor->textDidChange(link(kept));
    // Typing pauses commit without touching files.
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    // A removal can finish after the commit has answered, so the loop runs for a while before the
    // file is declared still there.
    pump(200ms);
    EXPECT_TRUE(exists(dropped));

    // Changes the text again so that the final commit has something to save; the test after this
    // one covers a final commit with nothing to save.
    editor->textDidChange(link(kept) + QStringLiteral("\nmore"));
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    // Waiting for the unlinked file to go first makes the next check meaningful: the clean-up has
    // run by then and spared the linked one.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !exists(dropped); }, 10s));
    EXPECT_TRUE(exists(kept));
}

TEST_F(NoteAttachmentsTest, AFinalCommitOfASavedNoteStillRemovesTheFilesItNoLongerLinks) {
    const auto note = stored("text");
    editor->open(note);
    const QUrl dropped = inserted("unlinked.png");
    editor->addAttachment(dropped);
    editor->textDidChange(link(dropped));
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    // The link taken out and saved at a pause: nothing is left to save at the end.
    editor->textDidChange(QStringLiteral("text"));
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    ASSERT_FALSE(editor->isDirty());
    EXPECT_TRUE(exists(dropped));

    // The note is clean, so no save takes place, yet the final commit must still compare the
    // attachments with the text and drop them from the editor's list.
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_TRUE(editor->attachments().isEmpty());
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !exists(dropped); }, 10s));
}

TEST_F(NoteAttachmentsTest, ADiscardRemovesWhatTheStoredNoteDoesNotLink) {
    const QUrl old = inserted("old.png");
    const auto note = stored(link(old));
    editor->open(note);
    // Opening collects the files the text already links, so the old picture is an attachment
    // without having been added.
    ASSERT_EQ(editor->attachments().size(), 1);
    const QUrl fresh = inserted("fresh.png");
    editor->addAttachment(fresh);
    editor->textDidChange(link(old) + link(fresh));
    // What stays is decided by the stored text, not the typed one: both files are linked in the
    // discarded text, but the stored note links just old.png.
    editor->discardChanges();
    EXPECT_TRUE(editor->attachments().isEmpty());
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !exists(fresh); }, 10s));
    EXPECT_TRUE(exists(old));
}

TEST_F(NoteAttachmentsTest, WithoutAStoreEveryFileStays) {
    const QUrl old = inserted("linked.png");
    const auto note = stored(link(old));
    // With no store to ask, the note folder is passed in, which lets the editor resolve the link
    // to the same file.
    auto orphan = std::make_shared<NoteEditorModel>(std::weak_ptr<LvDbStore>(), editor->autoSaves(),
                                                    store->database()->noteFileLocation());
    orphan->open(note);
    ASSERT_EQ(orphan->attachments(), QList<QUrl>{old});
    orphan->discardChanges();
    EXPECT_TRUE(orphan->attachments().isEmpty());
    // Gives a mistaken deletion time to happen before the file is checked.
    pump(200ms);
    // The stored note still links it: deleting it would break the note.
    EXPECT_TRUE(exists(old));
}

} // namespace
} // namespace lv
