// A test window with a note in the note text view: light and dark, markup
// hidden and shown, with Chinese, Japanese and Hebrew lines. Each state is
// saved as a picture into the folder given as the first argument.
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/themes/InterfaceThemes.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

int main(int argc, char** argv) {
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString note = QString::fromUtf8(
        "# A note heading\n\n"
        "Plain text with *emphasis*, **strong**, `code` and a [link](https://example.org).\n"
        "Inline `code that runs on` in a line.\n\n"
        "- [ ] an open task\n- [x] a finished task\n1. first\n2. second\n\n"
        "> a quote\n> > nested\n\n"
        "中文的**粗体**和日本語の*斜体*テキスト。\n\n"
        "שלום **עולם** עם [קישור](https://example.org) בעברית.\n\n---\n\nThe end[^1].\n\n[^1]: A "
        "footnote.\n");
    using Appearance = lv::UIThemeManager::Appearance;
    for (const auto& [appearance, name] :
         {std::pair{Appearance::light, "light"}, std::pair{Appearance::dark, "dark"}})
        for (const bool hide : {false, true}) {
            lv::UIThemeManager::shared().setAppearance(appearance);
            lv::NoteEditorTextView view(false, hide);
            view.setAutoFillBackground(true);
            QPalette palette = view.palette();
            const auto style = view.formatter().style();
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
            view.setSelection(strong, strong + 6);
            const QString file = QStringLiteral("%1/note-%2-%3.png")
                                     .arg(folder, QLatin1String(name),
                                          hide ? QStringLiteral("hidden") : QStringLiteral("shown"));
            if (!view.grab().save(file))
                return 1;
        }
    return 0;
}
