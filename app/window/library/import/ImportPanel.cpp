/*
 * Puts the import of files into a library into a dialog with a hint, a progress and a result page,
 * and follows a model that owns the run. Dropped or chosen files go to the model; its changed
 * signal comes back to reload(), which picks the page from the model's face(), while finished and
 * failed lead to finishRun() and failRun(). The result texts are handed as sections to a list
 * model that answers the list view row by row. A library window gets the dialog through hooks, so
 * install() has to run before a window can open it.
 */
#include "app/window/library/import/ImportPanel.h"

#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/Alerts.h"
#include "app/util/AppLog.h"
#include "app/util/ChooseFiles.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/ops/DragOperation.h"
#include "lib/prefs/UIThemeUser.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRawFont>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace lv {

namespace {

// The panel's drop target: the dropped local files, the operation from the
// modifier keys (Ctrl copies, Ctrl+Shift links, anything else moves).
class ImportDropTarget : public EnhancedDropTarget {
public:
    explicit ImportDropTarget(ImportPanelModel* model) : model_(model) {}
    bool performDrop(const DropInfo& info) override {
        if (!model_)
            return false;
        // The addresses go to the import as they came: thousands of files
        // made into paths and back cost the sheet more than its own work.
        QList<QUrl> urls;
        // Records without an address and addresses that are not local files are passed over: of
        // two files and a web link, the two files go on.
        for (const DropData& record : records(info.mimeData))
            if (const auto url = record.url(); url && url->isLocalFile())
                urls << *url;
        model_->handleDroppedUrls(urls, int(dragOperation(info)));
        return !urls.isEmpty();
    }

private:
    // The drop zone holds this target through a shared pointer, apart from the model's lifetime.
    // The pointer turns null when the model is deleted, and performDrop() then refuses the drop.
    QPointer<ImportPanelModel> model_;
};

// A triangle 20 wide and 12 high, tip up, filled with the colour of the lower part, so it looks
// like that part reaching up to the icon. setIconHover() places it by hand; it is in no layout.
class PointerView : public QWidget {
public:
    explicit PointerView(QWidget* parent) : QWidget(parent) { setFixedSize(20, 12); }
    QColor fill;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.moveTo(0, 12);
        path.lineTo(20, 12);
        path.lineTo(10, 0);
        path.closeSubpath();
        p.fillPath(path, fill);
    }
};

// The text is escaped before the tags go round it: a < or & in a translation shows as itself, and
// just the tags added here work as markup.
QString bold(const QString& key) {
    return QStringLiteral("<b>") + localizedString(key).toHtmlEscaped() + QStringLiteral("</b>");
}
QString plain(const QString& key) {
    return localizedString(key).toHtmlEscaped();
}

// A plain child widget does not fill itself with its Window colour; without the auto fill the new
// palette would not show.
void paintBackground(QWidget* w, const QColor& color) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, color);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
    setFullText(text);
}

// QLabel's own text holds the shortened form, so the full text is kept in full_. Each resize
// shortens from there, and a label that grows gets its cut letters back.
void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setText(shownText());
    setToolTip(text);
}

// contentsRect() leaves out the label's margins, so the text is cut to the room it is drawn in. A
// label 30 wide with margins of 40 on both sides would give -50, which is taken as 0.
QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(full_, mode_, std::max(0, contentsRect().width()));
}

// The minimum width of 0 lets a layout make the label narrower than its text. QLabel's own minimum
// follows the text and could hold the layout open instead of letting it be shortened.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setText(shownText());
}

ImportHintView::ImportHintView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    upper_ = new QWidget(this);
    auto* upperColumn = new QVBoxLayout(upper_);
    upperColumn->setContentsMargins(0, 10, 0, 0);
    auto* hint = new QLabel(localizedString(QStringLiteral("import.items.hint")), upper_);
    hint->setAlignment(Qt::AlignCenter);
    upperColumn->addWidget(hint);
    auto* iconRow = new QHBoxLayout();
    iconRow->setContentsMargins(0, 15, 0, 9);
    iconRow->setSpacing(0);
    for (int i = 1; i <= 3; ++i) {
        auto* icon = new QLabel(upper_);
        icon->setFixedSize(140, 90);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(QIcon(QStringLiteral(":/lv/images/import/import_icn%1.svg").arg(i)).pixmap(64, 64));
        icon->setMouseTracking(true);
        icon->installEventFilter(this);
        // The position in this list is also the icon's Icon value: iconView() and eventFilter()
        // convert between the two, so the order here has to follow the enum.
        icons_ << icon;
        iconRow->addWidget(icon);
    }
    upperColumn->addLayout(iconRow);
    pointer_ = new PointerView(upper_);
    // Room for the pointer, which the layout does not know: 12 is its height, so at the foot of
    // the upper part it stays clear of the icons.
    upperColumn->addSpacing(12);
    column->addWidget(upper_);

    lower_ = new QWidget(this);
    auto* lowerColumn = new QVBoxLayout(lower_);
    lowerColumn->setContentsMargins(24, 24, 24, 24);
    description_ = new QLabel(lower_);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description_->setContentsMargins(0, 5, 0, 0);
    lowerColumn->addWidget(description_);
    lowerColumn->addStretch(1);
    auto* bottom = new QHBoxLayout();
    auto* link =
        new QLabel(QStringLiteral("<u>") + plain(QStringLiteral("Import data from other software.")) +
                       QStringLiteral("</u>"),
                   lower_);
    // A label that only looks like a link. eventFilter() takes its click and knows it by this
    // object name, so the name has to be the same in both places.
    link->setObjectName(QStringLiteral("conversionLink"));
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
    // The page is a setting; without one the link is not offered.
    link->setVisible(!QSettings().value(ImportPanel::conversionToolPageKey).toString().isEmpty());
    QPalette linkPalette = link->palette();
    QColor secondary = linkPalette.color(QPalette::PlaceholderText);
    secondary.setAlphaF(0.8);
    linkPalette.setColor(QPalette::WindowText, secondary);
    link->setPalette(linkPalette);
    bottom->addWidget(link);
    bottom->addStretch(1);
    auto* choose = new QPushButton(localizedString(QStringLiteral("Choose Files…")), lower_);
    choose->setObjectName(QStringLiteral("chooseFiles"));
    connect(choose, &QPushButton::clicked, this, &ImportHintView::chooseFilesRequested);
    bottom->addWidget(choose);
    auto* cancel = new QPushButton(localizedString(QStringLiteral("action.cancel")), lower_);
    cancel->setObjectName(QStringLiteral("hintCancel"));
    connect(cancel, &QPushButton::clicked, this, &ImportHintView::cancelRequested);
    bottom->addWidget(cancel);
    lowerColumn->addLayout(bottom);
    column->addWidget(lower_, 1);
    useUITheme<LvTheme>(this, [](ImportHintView* view, const LvTheme&) { view->applyTheme(); });
    // Fills the description and places the pointer before the mouse has touched an icon. It uses
    // the icons, the pointer and the description label, so it comes after all of them are made.
    setIconHover(Icon::icon1);
}

// value() gives null for a position outside the list, and setIconHover() then leaves the pointer
// where it is.
QWidget* ImportHintView::iconView(Icon icon) const {
    return icons_.value(int(icon));
}

QString ImportHintView::descriptionHTML(Icon icon) {
    switch (icon) {
    case Icon::icon1:
        return plain(QStringLiteral("Import reference items by dropping ")) +
               bold(QStringLiteral("BibLatex/BibTex")) + plain(QStringLiteral("(.bib), ")) +
               bold(QStringLiteral("RIS")) + plain(QStringLiteral("(.ris), ")) +
               bold(QStringLiteral("CSL JSON")) + plain(QStringLiteral("(.json)."));
    case Icon::icon2:
        return plain(QStringLiteral("Import items by dropping ")) +
               bold(QStringLiteral("Lorvane Share Package")) + plain(QStringLiteral("(.lvsp)."));
    case Icon::icon3:
        return plain(QStringLiteral("import.hint.otherFiles"));
    }
    return {};
}

QString ImportHintView::descriptionHTML() const {
    return descriptionHTML(hover_);
}

// QRect::center() rounds down: a pointer 20 wide at x 60 reports 69, and the added 1 gives 70, its
// true middle.
int ImportHintView::pointerCenter() const {
    return pointer_ ? pointer_->geometry().center().x() + 1 : 0;
}

void ImportHintView::setIconHover(Icon icon) {
    hover_ = icon;
    description_->setText(descriptionHTML());
    if (QWidget* iconWidget = iconView(icon)) {
        // Centred under the hovered icon, at the foot of the upper part.
        upper_->layout()->activate();
        // An icon 140 wide at x 0 reports its centre as 69; 69 - 10 + 1 is 60, so the pointer
        // spans 60 to 80 around the icon's middle at 70. The layout is activated first because the
        // icon's geometry may be out of date until then.
        const int x = iconWidget->geometry().center().x() - pointer_->width() / 2 + 1;
        pointer_->move(x, upper_->height() - pointer_->height());
        pointer_->raise();
    }
}

bool ImportHintView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        // The link and the upper part are watched as well; they are not in icons_, so the index is
        // -1 and entering them changes nothing. The cast holds as long as this filter is installed
        // on widgets alone.
        const int index = icons_.indexOf(static_cast<QWidget*>(watched));
        // Entering picks the icon; leaving keeps it.
        if (index >= 0 && Icon(index) != hover_)
            setIconHover(Icon(index));
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        watched->objectName() == QStringLiteral("conversionLink")) {
        // The setting is read again at the click, so a page changed since the view was built is
        // the one opened.
        const QString page = QSettings().value(ImportPanel::conversionToolPageKey).toString();
        if (!page.isEmpty() && Workspace::shared().openURL)
            Workspace::shared().openURL(QUrl(page));
    }
    // No layout moves the pointer, so a new size of the upper part has to place it again under the
    // icon picked last.
    if (event->type() == QEvent::Resize && watched == upper_)
        setIconHover(hover_);
    return QWidget::eventFilter(watched, event);
}

void ImportHintView::applyTheme() {
    const auto colors = theme().library().importPanel;
    paintBackground(upper_, colors.upperBg);
    paintBackground(lower_, colors.lowerBg);
    static_cast<PointerView*>(pointer_)->fill = colors.lowerBg;
    pointer_->update();
    // Resizes of the upper part reach eventFilter() from here on. Qt keeps a filter object once
    // per watched object, so a further theme change does not double the calls.
    upper_->installEventFilter(this);
}

// The rows of the result face: a header per section, blank rows spacing the
// sections, and the titles, read from the run's lists where they are. A model
// over the lists costs the same for three titles or ten thousand; an item
// object per title made the sheet slower than the import it reports on.
class ImportResultModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A header text, a blank row of a height, or a run of titles.
    struct Section {
        // A section fills one of the three fields. rows() looks at space and header first, so
        // titles beside them would not be counted, and a section with nothing filled has no rows.
        QString header;
        int space = 0;
        QStringList titles;
        int rows() const { return space > 0 || !header.isEmpty() ? 1 : int(titles.size()); }
    };

    // The rows are counted once here, so rowCount() need not walk the sections: a header, a gap
    // and three titles make 1 + 1 + 3 = 5. The plain height goes back to 0 because it was measured
    // for the former font.
    void reset(std::vector<Section> sections, const QFont& rowFont) {
        beginResetModel();
        sections_ = std::move(sections);
        headerFont_ = rowFont;
        headerFont_.setBold(true);
        rowFont_ = QRawFont::fromFont(rowFont);
        plainHeight_ = 0;
        rowCount_ = 0;
        for (const Section& s : sections_)
            rowCount_ += s.rows();
        endResetModel();
    }

    // The first title row of one plain line, or -1.
    int firstPlainRow() const {
        // Holds the row at which the current section starts. With a header in row 0 and a gap in
        // row 1, the first title is row 2, and that is returned if it is plain.
        int first = 0;
        for (const Section& s : sections_) {
            if (s.space == 0 && s.header.isEmpty())
                for (int i = 0; i < s.titles.size(); ++i)
                    if (plain(s.titles.at(i)))
                        return first + i;
            first += s.rows();
        }
        return -1;
    }
    // Every plain title row is as high as the first one, measured by the view.
    void setPlainHeight(int height) { plainHeight_ = std::max(0, height); }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rowCount_; }

    QVariant data(const QModelIndex& index, int role) const override {
        int row = index.row();
        const Section* section = find(row);
        if (!section)
            return {};
        if (section->space > 0)
            return role == Qt::SizeHintRole ? QVariant(QSize(0, section->space)) : QVariant();
        const bool header = !section->header.isEmpty();
        // find() has turned row from a place in the whole list into a place in this section, so
        // titles.at(row) counts from the section's own first title.
        const QString& text = header ? section->header : section->titles.at(row);
        switch (role) {
        case Qt::SizeHintRole:
            // Qt's standard delegate takes a valid size hint as it is and skips its own measuring.
            // An empty value, as for headers and unusual titles, makes it lay the text out.
            return !header && plainHeight_ > 0 && plain(text) ? QVariant(QSize(0, plainHeight_)) : QVariant();
        case Qt::DisplayRole:
            return text;
        case Qt::ToolTipRole:
            return header ? QVariant() : QVariant(text);
        case Qt::FontRole:
            return header ? QVariant(headerFont_) : QVariant();
        default:
            return {};
        }
    }

    // Headers and titles are enabled so that they are not drawn greyed out, but they carry no flag
    // for selection.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        int row = index.row();
        const Section* section = find(row);
        return section && section->space == 0 ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // The texts in order, blank rows left out.
    QStringList texts() const {
        QStringList out;
        for (const Section& s : sections_) {
            if (!s.header.isEmpty())
                out << s.header;
            else if (s.space == 0)
                out << s.titles;
        }
        return out;
    }

private:
    // One line in the row font's own face: such a row's height does not
    // depend on its text, and its width is cut to the view's anyway. Laying
    // out ten thousand titles one by one took longer than the rest of the
    // sheet. Other scripts, marks the face lacks, line breaks and controls
    // may change the height, so those rows are measured.
    bool plain(const QString& text) const {
        // Inside this class the name means this function and not the free plain() above, which
        // escapes HTML. Without a usable font face no text counts as plain, and the rows are
        // measured.
        if (text.isEmpty() || !rowFont_.isValid())
            return false;
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    return false;
            } else {
                const QChar::Script script = c.script();
                // An ü is Latin and goes on to the font check; a Han character fails by its
                // script, and an emoji outside the basic plane fails as a surrogate. One such
                // character sends the whole title to be measured.
                if (c.isSurrogate() || !c.isPrint() || c.category() == QChar::Separator_Line ||
                    c.category() == QChar::Separator_Paragraph ||
                    (script != QChar::Script_Latin && script != QChar::Script_Common &&
                     script != QChar::Script_Inherited))
                    return false;
            }
            if (!rowFont_.supportsCharacter(c))
                return false;
        }
        return true;
    }

    // The section holding row; row becomes the position inside it.
    const Section* find(int& row) const {
        // The cost grows with the sections, not the titles. With two skipped titles above the
        // imported ones, row 9 passes sections of 1, 1, 1, 1, 2, 1, 1 and 1 rows and ends as
        // position 0 of the imported titles. Sections without rows are stepped over.
        for (const Section& s : sections_) {
            if (row < s.rows())
                return &s;
            row -= s.rows();
        }
        return nullptr;
    }

    std::vector<Section> sections_;
    QFont headerFont_;
    QRawFont rowFont_;
    // 0 means not measured yet; title rows are then measured one by one.
    int plainHeight_ = 0;
    int rowCount_ = 0;
};

ImportPanel::ImportPanel(std::shared_ptr<LvDbStore> store, const QStringList& files, int operation,
                         bool hintOnly, QWidget* parent)
    : QDialog(parent), model_(new ImportPanelModel(std::move(store), this)) {
    setObjectName(QStringLiteral("ImportPanel"));
    setFixedSize(width, height);
    setWindowTitle(QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // reload() picks the pages by number, so the order in which they are added counts: progress is
    // 0, the drop zone with the hint is 1, the result is 2.
    faces_ = new QStackedWidget(this);
    layout->addWidget(faces_);

    // Progress: a spinner, and the line once the first value came.
    auto* progressPage = new QWidget(faces_);
    auto* progressColumn = new QVBoxLayout(progressPage);
    progressColumn->addStretch(1);
    auto* spinner = new Spinner(theme().library().panel.foreground, 2, progressPage);
    spinner->setFixedSize(20, 20);
    progressColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    // The line ends with the counts, so cutting in the middle keeps its start and the counts and
    // shortens the file name between them.
    progress_ = new ElidedLabel(QString(), Qt::ElideMiddle, progressPage);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setContentsMargins(40, 0, 40, 0);
    progressColumn->addWidget(progress_);
    progressColumn->addStretch(1);
    faces_->addWidget(progressPage);

    hint_ = new ImportHintView();
    drop_ = new Droppable(hint_, localizedString(QStringLiteral("import.items.hint")),
                          std::make_shared<ImportDropTarget>(model_), 10, faces_);
    connect(hint_, &ImportHintView::cancelRequested, this, &QDialog::reject);
    connect(hint_, &ImportHintView::chooseFilesRequested, this, &ImportPanel::chooseFiles);
    faces_->addWidget(drop_);

    result_ = new QWidget(faces_);
    auto* resultColumn = new QVBoxLayout(result_);
    resultColumn->setContentsMargins(24, 24, 24, 24);
    // One list view for every title: thousands of imported files make
    // thousands of rows, too many for a widget each.
    resultList_ = new QListView(result_);
    resultRows_ = new ImportResultModel(resultList_);
    resultList_->setModel(resultRows_);
    resultList_->setObjectName(QStringLiteral("resultList"));
    resultList_->setFrameShape(QFrame::NoFrame);
    resultList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    resultList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resultList_->setSelectionMode(QAbstractItemView::NoSelection);
    resultList_->setFocusPolicy(Qt::NoFocus);
    resultList_->setTextElideMode(Qt::ElideRight);
    // Without wrapping a long title is cut at the right and stays on one line, which is what lets
    // plain rows share one height.
    resultList_->setWordWrap(false);
    resultColumn->addWidget(resultList_, 1);
    auto* okRow = new QHBoxLayout();
    okRow->addStretch(1);
    auto* ok = new QPushButton(localizedString(QStringLiteral("action.ok")), result_);
    ok->setObjectName(QStringLiteral("resultOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    okRow->addWidget(ok);
    resultColumn->addLayout(okRow);
    faces_->addWidget(result_);
    useUITheme<LvTheme>(result_, [list = resultList_](QWidget* view, const LvTheme& t) {
        paintBackground(view, t.library().importPanel.lowerBg);
        QPalette palette = list->palette();
        // A list view fills its viewport with the Base colour, not with Window, so the list needs
        // its own entry to match the page round it.
        palette.setColor(QPalette::Base, t.library().importPanel.lowerBg);
        list->setPalette(palette);
    });

    // Connected before a run can start below: the model emits changed while handleDroppedFiles()
    // is still running, and that signal brings up the progress page.
    connect(model_, &ImportPanelModel::changed, this, &ImportPanel::reload);
    connect(model_, &ImportPanelModel::finished, this, &ImportPanel::finishRun);
    connect(model_, &ImportPanelModel::failed, this, &ImportPanel::failRun);
    if (files.isEmpty() || hintOnly)
        reload();
    else
        model_->handleDroppedFiles(files, operation);
}

ImportPanel::~ImportPanel() = default;

// Qt's file dialogs expect a label with its patterns in brackets and ;; between the groups. The
// patterns stay outside the translated texts, so a translation cannot alter them.
QString ImportPanel::importFilter() {
    return plain(QStringLiteral("References and Documents")) +
           QStringLiteral(
               " (*.bib *.ris *.json *.lvsp *.pdf);;BibTeX (*.bib);;RIS (*.ris);;CSL JSON (*.json);;") +
           plain(QStringLiteral("Lorvane Share Package")) + QStringLiteral(" (*.lvsp);;PDF (*.pdf);;") +
           plain(QStringLiteral("All Files")) + QStringLiteral(" (*)");
}

void ImportPanel::chooseFiles() {
    // The lv:: is needed because this method hides the free function of the same name. An empty
    // list means that nothing was chosen, and the sheet stays on its hint.
    const QStringList files = lv::chooseFiles(this, localizedString(QStringLiteral("Choose Files…")),
                                              importFilter(), FileDialogPurpose::importFiles);
    if (!files.isEmpty())
        model_->handleDroppedFiles(files, int(DragOperation::copy)); // the originals stay where they are
}

void ImportPanel::reload() {
    constexpr qint64 progressInterval = 50;
    switch (model_->face()) {
    case ImportPanelModel::Face::progress: {
        faces_->setCurrentIndex(0);
        // A line shown moments ago stays a little: thousands of small files
        // would otherwise spend the run redrawing it.
        if (lastProgress_.isValid() && lastProgress_.elapsed() < progressInterval) {
            // One timer serves all changes in the interval. If a line was shown at 0 ms and
            // changes come at 20, 30 and 45 ms, the first sets a timer for the remaining 30 ms and
            // the others do nothing; at 50 ms the newest line is read from the model.
            if (!progressPending_) {
                progressPending_ = true;
                QTimer::singleShot(progressInterval - lastProgress_.elapsed(), this, [this] {
                    // Cleared before reload(), which can then set a new timer if the interval is
                    // not quite over. The timer is bound to the panel and does not fire once the
                    // panel is deleted.
                    progressPending_ = false;
                    if (model_->face() == ImportPanelModel::Face::progress)
                        reload();
                });
            }
            break;
        }
        const QString line = model_->progressLine();
        progress_->setFullText(line);
        progress_->setVisible(!line.isEmpty());
        // An empty line means that no value has come yet. With the clock invalid, the first real
        // line is shown at once instead of waiting for the interval.
        if (line.isEmpty())
            lastProgress_.invalidate();
        else
            lastProgress_.start();
        break;
    }
    case ImportPanelModel::Face::hint:
        faces_->setCurrentIndex(1);
        break;
    // At the end of a run changed arrives first and builds the list. finishRun() may call reload()
    // again right after; this page is current by then, so the list is not built twice.
    case ImportPanelModel::Face::result:
        // Built when the face comes up: a run's lists change only while it
        // shows another face.
        if (faces_->currentWidget() != result_)
            rebuildResult();
        faces_->setCurrentIndex(2);
        break;
    }
}

void ImportPanel::rebuildResult() {
    // The view and the model get the same font: the model checks with it which titles are plain,
    // and the view measures the sample row with it.
    QFont rowFont = font();
    rowFont.setPixelSize(14);
    resultList_->setFont(rowFont);
    std::vector<ImportResultModel::Section> sections;
    auto header = [&](const QString& text, int above) {
        if (above > 0)
            sections.push_back({{}, above, {}});
        sections.push_back({text, 0, {}});
        sections.push_back({{}, 5, {}});
    };
    const QStringList& imported = model_->importedTitles();
    // A copy, since the untitled entries are added as lines of their own. The number in the header
    // comes from skippedCount() and may be higher than the lines below it, because one title can
    // stand for several entries.
    QStringList skipped = model_->skippedTitles();
    for (const QString& key : model_->untitledEntries())
        skipped << localizedFormat(localizedString(QStringLiteral("import.skipped.untitled")), {key});
    // What was left out comes first: below a long list of imported titles it
    // would go unseen.
    if (!skipped.isEmpty()) {
        header(
            localizedFormat(localizedString(QStringLiteral("Skipped %d items:")), {model_->skippedCount()}),
            0);
        // Why, so that a user who finds fewer items than entries is not left guessing.
        sections.push_back({localizedString(QStringLiteral("import.skipped.reason")), 0, {}});
        sections.push_back({{}, 5, {}});
        sections.push_back({{}, 0, skipped});
    }
    if (!imported.isEmpty()) {
        // The gap of 20 parts this block from the skipped one; as the first block it starts at the
        // top with no gap.
        header(
            localizedFormat(localizedString(QStringLiteral("Imported %d items:")), {model_->importedCount()}),
            skipped.isEmpty() ? 0 : 20);
        sections.push_back({{}, 0, imported});
    } else if (skipped.isEmpty()) {
        header(localizedString(QStringLiteral("No item imported.")), 0);
    }
    resultRows_->reset(std::move(sections), rowFont);
    // Has to follow reset(), which clears the old height; otherwise the sample row would answer
    // with that height instead of being measured. If no title is plain the result is -1, and the
    // view measures each title itself.
    const int sample = resultRows_->firstPlainRow();
    if (sample >= 0)
        resultRows_->setPlainHeight(resultList_->sizeHintForRow(sample));
}

QStringList ImportPanel::resultTexts() const {
    return resultRows_->texts();
}

// With auto close off the sheet stays and shows the result. With it on the sheet closes, and the
// library window is asked to show the first added item; if nothing was added or the parent is no
// library window, it just closes.
void ImportPanel::finishRun(const std::optional<QString>& firstAdded) {
    if (!DevicePreference::shared().payload().autoCloseAfterImport()) {
        reload();
        return;
    }
    auto* window = qobject_cast<LibraryWindow*>(parentWidget());
    if (firstAdded && window && window->controller()) {
        QPointer<LibraryWindowController> controller(window->controller());
        auto request = std::make_shared<LibraryActions::LocateItemRequest>();
        request->itemID = *firstAdded;
        // accept() below runs before this does, so the sheet has been told to close when the item
        // is located. The window may close within the 300 ms, so the controller is held by a
        // pointer that turns null. The request has its own copy of the ID and does not need the
        // panel.
        dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(300), [controller, request] {
            if (controller)
                controller->tryToPerform("locateItem:",
                                         ActionSender(std::shared_ptr<const ActionRequest>(request)));
        });
    }
    accept();
}

// The description goes to the log alone; the user sees a general text. The parent is taken before
// the sheet ends, and the pointer turns null if that window is deleted meanwhile.
void ImportPanel::failRun(const QString& description) {
    AppLog::error(QStringLiteral("[LibraryWin] Failed to import items: ") + description);
    QPointer<QWidget> window = parentWidget();
    // The sheet ends first; the alert then goes on the library window.
    reject();
    showAlert(window, localizedString(QStringLiteral("import.error.title")),
              localizedString(QStringLiteral("import.error.desc")));
}

void ImportPanel::install() {
    // Both hooks ask for the importer when they are called, not now, so an importer set after
    // install() still turns the import on. The factory returns null without one, and its caller
    // has to expect that.
    LibraryWindowController::importAvailable() = [] { return bool(ImportPanelModel::importer()); };
    LibraryWindowController::importPanelFactory() = [](const std::shared_ptr<LvDbStore>& store,
                                                       const QStringList& files, int operation, bool hintOnly,
                                                       QWidget* parent) -> QDialog* {
        // Off until the library's import is there.
        if (!ImportPanelModel::importer())
            return nullptr;
        return new ImportPanel(store, files, operation, hintOnly, parent);
    };
}

} // namespace lv
