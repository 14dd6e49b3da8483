// A test window with a note in the note text view: light and dark, markup
// hidden and shown, with Chinese, Japanese and Hebrew lines; then a note of
// formulas, images, a GIF and code, twice each way so the GIF moves between
// them. Each state is saved as a picture into the folder given as the first argument.
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/themes/InterfaceThemes.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// Gives back 0 once eight pictures are written, four of each note, and 1 at the first window that
// is not exposed or picture that cannot be saved; the pictures saved before that stay in the
// folder.
int main(int argc, char** argv) {
    // Both temporary folders have to be in the environment before QApplication exists, so that
    // whatever looks up its config or cache path from then on finds them and not the user's own.
    // Declared before the application, they are also removed after it is gone.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    // Without the program's launch there is no support folder: the code
    // themes are read where they ship.
    lv::NoteExportResources::shared().codeCSSFolder = lv::NoteExportResources::shared().shippedCodeCSS;
    // The folder is used as it stands and not created here: a missing one shows up as a failed
    // save below.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString note = QString::fromUtf8(
        "# A note heading\n\n"
        "Plain text with *emphasis*, **strong**, `code` and a [link](https://example.org).\n"
        "Inline `code that runs on` in a line.\n\n"
        "- [ ] an open task\n- [x] a finished task\n\n- a bullet\n- another bullet\n\n1. first\n2. second\n\n"
        "> a quote\n> > nested\n\n"
        "中文的**粗体**和日本語の*斜体*テキスト。\n\n"
        "שלום **עולם** עם [קישור](https://example.org) בעברית.\n\n---\n\nThe end[^1].\n\n[^1]: A "
        "footnote.\n");
    using Appearance = lv::UIThemeManager::Appearance;
    // Two appearances times two markup modes give four pictures, from note-light-shown.png to
    // note-dark-hidden.png.
    for (const auto& [appearance, name] :
         {std::pair{Appearance::light, "light"}, std::pair{Appearance::dark, "dark"}})
        for (const bool hide : {false, true}) {
            lv::UIThemeManager::shared().setAppearance(appearance);
            // A new view for each state, built after the appearance is set, so nothing carries
            // over from the state before and the style read below belongs to this appearance.
            lv::NoteEditorTextView view(false, hide);
            view.setAutoFillBackground(true);
            QPalette palette = view.palette();
            const auto style = view.formatter().style();
            // The base colour comes from the view's own formatter, so the picture's background
            // matches the text colours of the same style.
            palette.setColor(QPalette::Base, style->editor().background);
            view.setPalette(palette);
            view.resize(560, 620);
            view.setString(note);
            view.show();
            view.setFocus();
            if (!QTest::qWaitForWindowExposed(&view))
                return 1;
            // A selection over the bold words.
            const qsizetype strong = note.indexOf(QStringLiteral("strong"));
            // The first "strong" lies between the asterisks at offset 48, so the selection runs
            // from 48 to 54 and leaves the markup outside. Offsets count UTF-16 units, as QString
            // does. A "strong" added earlier in the note would move the selection there.
            view.setSelection(strong, strong + 6);
            const QString file = QStringLiteral("%1/note-%2-%3.png")
                                     .arg(folder, QLatin1String(name),
                                          hide ? QStringLiteral("hidden") : QStringLiteral("shown"));
            if (!view.grab().save(file))
                return 1;
        }

    // Holds the pictures the second note links to; it must outlive the views below, which read
    // them by file URL.
    QTemporaryDir files;
    QImage photo(240, 120, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    // The painter is a temporary that ends with this statement, so the image is no longer being
    // painted on when it is saved.
    QPainter(&photo).fillRect(QRect(20, 20, 80, 80), QColor(250, 200, 40));
    photo.save(files.filePath("photo.png"));
    // At 1200 points this is wider than the 620-point view, and the red block fills x 1100 to
    // 1200. Red in the picture therefore shows that the image was scaled to fit and not cut off.
    QImage wide(1200, 200, QImage::Format_RGB32);
    wide.fill(QColor(60, 160, 90));
    QPainter(&wide).fillRect(QRect(1100, 50, 100, 100), QColor(200, 40, 40));
    wide.save(files.filePath("wide.png"));
    QFile::copy(QStringLiteral(LV_NOTE_TEST_IMAGES "/ball.gif"), files.filePath("ball.gif"));
    const auto link = [&](const char* name) { return QUrl::fromLocalFile(files.filePath(name)).toString(); };
    // All three links are put in by one arg call, so a "%" followed by a digit inside a path is
    // not taken for a place to fill.
    const QString cells =
        QStringLiteral("# Formulas, pictures and code\n\n"
                       "Euler: $e^{i\\pi} + 1 = 0$, and a fraction $\\frac{a}{b}$ in the line.\n\n"
                       "$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$\n\n"
                       "![photo](%1) a picture, and a GIF: ![ball](%2)\n\n"
                       "> A wide picture in a quote, its red end in view:\n> ![wide](%3)\n\n"
                       "```python\ndef area(r):\n    return 3.14159 * r ** 2  # circle\n```\n\n"
                       "```cpp\nint main() { return 0; }\n```\n\n"
                       "```\nconst x = [1, 2].map(n => n * 2);\n```\n")
            .arg(link("photo.png"), link("ball.gif"), link("wide.png"));
    for (const auto& [appearance, name] :
         {std::pair{Appearance::light, "light"}, std::pair{Appearance::dark, "dark"}}) {
        lv::UIThemeManager::shared().setAppearance(appearance);
        lv::NoteEditorTextView view(true, true);
        view.resize(620, 700);
        view.setString(cells);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return 1;
        // Until the formulas, the picture and the GIF are drawn and the code is coloured.
        lv::test::waitUntil(
            [&] {
                // Counted afresh at each check: a cell counts once its frame has a width. The six
                // are three formulas, two inline and one on its own lines, and three images:
                // photo, ball and wide. The test is for equality, so a formula or image added to
                // the note needs this number changed too.
                int shown = 0;
                for (qsizetype i = 0; i < view.noteLayout().blockCount(); ++i)
                    for (const auto& cell : view.noteLayout().cells(i))
                        shown += cell.frame.width() > 0;
                return shown == 6;
            },
            60000);
        // The count above says nothing of the code's colours, so the event loop gets this further
        // stretch before the first shot.
        lv::test::runFor(1500);
        for (const int shot : {1, 2}) {
            if (!view.grab().save(
                    QStringLiteral("%1/cells-%2-%3.png").arg(folder, QLatin1String(name)).arg(shot)))
                return 1;
            lv::test::runFor(150);
        }
    }
    return 0;
}
