/*
 * Drives ExportPanel as a user would, through the widgets of its Qt file dialog, and checks what
 * it hands back and what it remembers. A test begins a panel through the fixture, changes the
 * filter, folder or name, ends the dialog with accept or reject, then compares the Answer filled
 * by the completion with the keys in QSettings. Those keys are built from the context string, so a
 * panel begun later with the same context finds the earlier choice. The last test needs no dialog
 * and calls the static copyFile on real files. QSettings and the shared Workspace outlive a single
 * test, so the fixture resets both.
 */
#include "app/component/noteeditor/ExportPanel.h"
#include "app/util/Workspace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lv::test {
namespace {

using Format = ExportPanel::Format;

// The order matters: index 0 is the one expected when nothing usable is remembered, and the same
// index picks the entry in the filter list and in the folder chooser's pop-up, so 1 is HTML and 2
// is Latex.
const QList<Format> noteFormats{{QStringLiteral("Markdown"), QStringLiteral("md")},
                                {QStringLiteral("HTML"), QStringLiteral("html")},
                                {QStringLiteral("Latex"), QStringLiteral("tex")}};

// A cancel leaves url and format empty, just like a completion that has not run; called tells the
// two apart.
struct Answer {
    bool called = false;
    std::optional<QUrl> url;
    std::optional<Format> format;
};

class ExportPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        // Settings persist between runs, and a run that broke off never reached TearDown, so they
        // are cleared here too.
        QSettings().clear();
        // The lambda holds this fixture, so it must not be called once the fixture is gone;
        // TearDown resets the Workspace before that.
        Workspace::shared().revealFiles = [this](const QStringList& paths) { revealed << paths; };
    }
    void TearDown() override {
        QSettings().clear();
        Workspace::reset();
    }
    // The completion writes to answer by reference, so the Answer must live until the panel has
    // ended. Passing no name asks for the folder chooser, and a name asks for the save dialog.
    std::shared_ptr<ExportPanel> begin(const std::optional<QString>& name, const QList<Format>& formats,
                                       const QString& context, Answer& answer) {
        auto panel = std::make_shared<ExportPanel>(name, formats, context);
        panel->begin(nullptr, [&answer](const std::optional<QUrl>& url, const std::optional<Format>& format) {
            EXPECT_FALSE(answer.called) << "the completion runs once";
            answer = {true, url, format};
        });
        return panel;
    }
    // Qt gives its own dialog's widgets these object names; a native dialog has no such children
    // and the search would return null.
    static QLineEdit* nameField(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>("fileNameEdit"); }
    // The assertion inside leaves only this helper on failure, and the calling test goes on.
    static void chooseFilter(QFileDialog* dialog, int index) {
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(combo, nullptr);
        // What a click on an entry sends.
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated or textActivated, which Qt keeps for the
        // user's own choice, so both are sent by hand.
        emit combo->activated(index);
        emit combo->textActivated(combo->itemText(index));
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // A missing key reads as an empty string here, so the tests check absence with contains
    // instead.
    static QString stored(const QString& key) { return QSettings().value(key).toString(); }

    QTemporaryDir dir;
    QStringList revealed;
};

TEST_F(ExportPanelTest, AChosenFormatAndFolderComeBackWhenTheContextIsReopened) {
    Answer answer;
    auto panel = begin(QStringLiteral("My Note"), noteFormats, QStringLiteral("ExportNote"), answer);
    QFileDialog* dialog = panel->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Markdown (*.md)", "HTML (*.html)", "Latex (*.tex)"}));
    EXPECT_EQ(panel->selectedFormat(), noteFormats[0]);
    EXPECT_EQ(nameField(dialog)->text(), QStringLiteral("My Note.md"));

    // Another format changes the name's extension at once, but is remembered only on confirming.
    chooseFilter(dialog, 1);
    EXPECT_EQ(panel->selectedFormat(), noteFormats[1]);
    EXPECT_EQ(panel->allowedExtension(), QStringLiteral("html"));
    EXPECT_EQ(nameField(dialog)->text(), QStringLiteral("My Note.html"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportFormatFor_ExportNote")));

    dialog->setDirectory(dir.path());
    // Typed without an extension: the chosen format has to add it, giving Out.html.
    nameField(dialog)->setText(QStringLiteral("Out"));
    // QFileDialog declares accept as protected. Through the base class it is public, and the
    // virtual call still reaches the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(answer.called);
    EXPECT_EQ(answer.url, QUrl::fromLocalFile(path("Out.html")));
    EXPECT_EQ(answer.format, noteFormats[1]);
    // The extension is stored, not the format's display name.
    EXPECT_EQ(stored("lastExportFormatFor_ExportNote"), QStringLiteral("html"));
    EXPECT_EQ(stored("lastExportPathFor_ExportNote"), QDir(dir.path()).absolutePath());
    // Each context keeps its own pair.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportFormatFor_ExportAsset")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportPathFor_ExportAsset")));

    // A second Answer is needed, since the first already has called set and would fail the check
    // in begin.
    Answer again;
    auto reopened = begin(QStringLiteral("Other"), noteFormats, QStringLiteral("ExportNote"), again);
    EXPECT_EQ(reopened->selectedFormat(), noteFormats[1]);
    EXPECT_EQ(reopened->dialog()->selectedNameFilter(), QStringLiteral("HTML (*.html)"));
    EXPECT_EQ(nameField(reopened->dialog())->text(), QStringLiteral("Other.html"));
    EXPECT_EQ(reopened->dialog()->directory().absolutePath(), QDir(dir.path()).absolutePath());
    // A panel keeps itself until it ends, so it is rejected while the Answer its completion writes
    // to still exists.
    reopened->dialog()->reject();

    // A context never used starts with the first format and the dialog's own folder.
    Answer fresh;
    auto other = begin(QStringLiteral("x"), noteFormats, QStringLiteral("ExportAnno"), fresh);
    EXPECT_EQ(other->selectedFormat(), noteFormats[0]);
    other->dialog()->reject();
}

// Starts from a stored md, picks Latex and a folder, then rejects: md must survive, no folder may
// be stored and no file may appear.
TEST_F(ExportPanelTest, ACancelReturnsNothingAndRemembersNothing) {
    QSettings().setValue(QStringLiteral("lastExportFormatFor_ExportNote"), QStringLiteral("md"));
    Answer answer;
    auto panel = begin(QStringLiteral("Note"), noteFormats, QStringLiteral("ExportNote"), answer);
    chooseFilter(panel->dialog(), 2);
    panel->dialog()->setDirectory(dir.path());
    panel->dialog()->reject();
    ASSERT_TRUE(answer.called);
    EXPECT_FALSE(answer.url);
    EXPECT_FALSE(answer.format);
    EXPECT_EQ(stored("lastExportFormatFor_ExportNote"), QStringLiteral("md"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportPathFor_ExportNote")));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// With an empty format list the extension comes from the proposed name, so paper.pdf allows pdf
// alone. A different typed extension is kept as part of the name and the allowed one is added:
// copy.txt becomes copy.txt.pdf. The folder is remembered, but no format key is written.
TEST_F(ExportPanelTest, WithoutFormatsOnlyTheProposedNamesExtensionIsAllowed) {
    Answer answer;
    auto panel = begin(QStringLiteral("paper.pdf"), {}, QStringLiteral("ExportAsset"), answer);
    EXPECT_FALSE(panel->selectedFormat());
    EXPECT_EQ(panel->allowedExtension(), QStringLiteral("pdf"));
    EXPECT_EQ(nameField(panel->dialog())->text(), QStringLiteral("paper.pdf"));
    panel->dialog()->setDirectory(dir.path());
    nameField(panel->dialog())->setText(QStringLiteral("copy.txt"));
    static_cast<QDialog*>(panel->dialog())->accept();
    ASSERT_TRUE(answer.called);
    EXPECT_EQ(answer.url, QUrl::fromLocalFile(path("copy.txt.pdf")));
    EXPECT_FALSE(answer.format);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportFormatFor_ExportAsset")));
    EXPECT_EQ(stored("lastExportPathFor_ExportAsset"), QDir(dir.path()).absolutePath());
}

TEST_F(ExportPanelTest, ReturnInTheNameFieldOfAPanelNobodyElseHoldsEndsIt) {
    // As the program begins it: the panel alone keeps itself until it ends, so
    // its end runs inside the name field's own key press.
    Answer answer;
    // The returned shared pointer dies at the end of this statement, so from here on only the
    // panel's hold on itself keeps it alive.
    std::weak_ptr<ExportPanel> weak = begin(QStringLiteral("paper.pdf"), {}, QStringLiteral("ExportAsset"), answer);
    ASSERT_FALSE(weak.expired());
    // QPointer turns null when the dialog is deleted, which lets the test watch the deletion
    // without touching freed memory.
    QPointer<QFileDialog> dialog = weak.lock()->dialog();
    dialog->setDirectory(dir.path());
    QLineEdit* field = nameField(dialog);
    field->setText(QStringLiteral("copy"));
    dialog->show();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(answer.called);
    EXPECT_EQ(answer.url, QUrl::fromLocalFile(path("copy.pdf")));
    // Gone there, the dialog would be deleted under the field still at work.
    EXPECT_FALSE(dialog.isNull());
    // The panel may let go of itself only once the event loop runs again, after the key press has
    // returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return weak.expired(); }, 5000));
    // The wait stops as soon as the panel is gone, when the dialog's deletion may still be posted;
    // this delivers it before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(ExportPanelTest, ARememberedExtensionThatMatchesNoFormatFallsBackToTheFirst) {
    QSettings().setValue(QStringLiteral("lastExportFormatFor_ExportNote"), QStringLiteral("docx"));
    Answer answer;
    auto panel = begin(QStringLiteral("n"), noteFormats, QStringLiteral("ExportNote"), answer);
    EXPECT_EQ(panel->selectedFormat(), noteFormats[0]);
    EXPECT_EQ(panel->allowedExtension(), QStringLiteral("md"));
    panel->dialog()->reject();
}

TEST_F(ExportPanelTest, TheFolderChooserShowsItsLabelledFormatsAndReturnsTheFolder) {
    // The folder must exist beforehand, because a QFileDialog in Directory mode does not accept
    // one that is missing.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    Answer answer;
    auto panel = begin(std::nullopt, noteFormats, QStringLiteral("ExportNote"), answer);
    QFileDialog* dialog = panel->dialog();
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    QComboBox* box = panel->formatBox();
    ASSERT_NE(box, nullptr);
    // isVisible is true only if the ancestors are shown as well, so this also proves that begin
    // has shown the dialog.
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->count(), 3);
    auto* label = dialog->findChild<QWidget*>("ExportPanelAccessory")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), box);
    EXPECT_EQ(label->text(), QStringLiteral("Format:"));
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_EQ(panel->selectedFormat(), noteFormats[2]);

    dialog->setDirectory(dir.path());
    nameField(dialog)->setText(QStringLiteral("out"));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(answer.called);
    // Fatal, because the next check dereferences the URL.
    ASSERT_TRUE(answer.url);
    // A chosen folder comes back with a trailing slash, unlike the file URLs of the save dialog.
    EXPECT_EQ(answer.url->toLocalFile(), path("out") + u'/');
    EXPECT_EQ(answer.format, noteFormats[2]);
    EXPECT_EQ(stored("lastExportFormatFor_ExportNote"), QStringLiteral("tex"));

    Answer again;
    // The stored tex is found again as index 2. The save dialog uses the same key, so both kinds
    // of panel share the remembered format of a context.
    auto reopened = begin(std::nullopt, noteFormats, QStringLiteral("ExportNote"), again);
    EXPECT_EQ(reopened->formatBox()->currentIndex(), 2);
    reopened->dialog()->reject();
    // Without formats the folder chooser has no pop-up.
    Answer plain;
    auto bare = begin(std::nullopt, {}, QStringLiteral("ExportAsset"), plain);
    EXPECT_EQ(bare->formatBox(), nullptr);
    bare->dialog()->reject();
}

TEST_F(ExportPanelTest, CopyFileCopiesOrReplacesAndRevealsOnlyWhatItWrote) {
    const auto write = [](const QString& p, const QByteArray& bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The marker keeps an unreadable file from passing as an empty one.
    const auto read = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(path("source.pdf"), "new bytes");
    // Longer than the source on purpose: writing the 9 new bytes over these 30 without truncating
    // would leave an old tail that the comparison catches.
    write(path("existing.pdf"), "old bytes, longer than the new");

    // No destination is what a cancelled panel hands on, and it must be accepted quietly.
    ExportPanel::copyFile(QUrl::fromLocalFile(path("source.pdf")), std::nullopt);
    EXPECT_TRUE(revealed.isEmpty());

    ExportPanel::copyFile(QUrl::fromLocalFile(path("source.pdf")), QUrl::fromLocalFile(path("copy.pdf")));
    EXPECT_EQ(read(path("copy.pdf")), QByteArray("new bytes"));
    ExportPanel::copyFile(QUrl::fromLocalFile(path("source.pdf")), QUrl::fromLocalFile(path("existing.pdf")));
    EXPECT_EQ(read(path("existing.pdf")), QByteArray("new bytes"));
    EXPECT_EQ(revealed, QStringList({path("copy.pdf"), path("existing.pdf")}));

    // A source that cannot be read writes nothing and shows nothing.
    revealed.clear();
    // The existing target must keep its content, so it may not be given up before the source has
    // proved readable.
    ExportPanel::copyFile(QUrl::fromLocalFile(path("gone.pdf")), QUrl::fromLocalFile(path("existing.pdf")));
    ExportPanel::copyFile(QUrl::fromLocalFile(path("gone.pdf")), QUrl::fromLocalFile(path("fresh.pdf")));
    EXPECT_EQ(read(path("existing.pdf")), QByteArray("new bytes"));
    EXPECT_FALSE(QFile::exists(path("fresh.pdf")));
    EXPECT_TRUE(revealed.isEmpty());
}

} // namespace
} // namespace lv::test
