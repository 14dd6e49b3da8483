/*
 * Builds the floating help window that lists what a cite-key pattern may contain, and turns a
 * press on an entry into an insertion into the pattern field being edited. Static tables feed the
 * constructor, which makes one row per entry; a pressed row climbs its parents to the window,
 * whose insert() hands the text to the JabrefRule that owns targetInput. The window and its rows
 * refuse the focus, because insert() only acts while that field still has it. Position comes
 * either from saved geometry or, through besideOf_, from the preferences window at the first show.
 */
#include "app/preferences/JabrefHelpWindowController.h"

#include "app/preferences/JabrefRule.h"
#include "lib/records/DbStrings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

namespace {

// Rows look up their description with the token itself as key, so respelling a token in the tables
// below also changes which text is found for it.
QString jabrefText(const QString& key) {
    return DbStrings::localizedString(key, key, QStringLiteral("Jabref"));
}

QLabel* label(const QString& text, int pixelSize, bool bold, bool secondary, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text shows tokens and translated strings literally, with nothing in them read as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    l->setFont(font);
    if (secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        l->setPalette(p);
    }
    // The text lets mouse events through, so a press on a row's label arrives at
    // JabrefHelpRow::mousePressEvent with the row as its receiver.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The note under the markers' title: secondary text on a faint rounded box.
class JabrefHintBox : public QWidget {
public:
    explicit JabrefHintBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("JabrefHint"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->addWidget(label(jabrefText(QStringLiteral("hint.function")), 12, false, true, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill is the palette's Mid colour at 35% opacity, so the box tints whatever
        // background lies under it instead of covering it.
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(0.35);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The first preferences window shown, if any.
QWidget* preferenceWindow() {
    // Matching is by object name, so renaming that window's object ends both the placement beside
    // it and the closing along with it. A hidden one does not count.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"PreferenceWindow" && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

// Each entry holds one or two strings: the first is shown, the last is inserted. "[authN_M]" is
// shown but "[auth3_1]" goes into the pattern, since N and M stand for numbers. The constructor
// compares the address of this vector to find the section that gets the hint, so every call has to
// return the same object.
const std::vector<JabrefHelpWindowController::Entry>& JabrefHelpWindowController::markerEntries() {
    static const std::vector<Entry> entries = {
        {"[authN_M]", "[auth3_1]"},
        {"[authEtAl]"},
        {"[authForeIni]"},
        {"[authIniN]", "[authIni3]"},
        {"[auth.auth.ea]"},
        {"[auth.etal]"},
        {"[authorIni]"},
        {"[authorLast]"},
        {"[authorLastForeIni]"},
        {"[authorN]", "[author3]"},
        {"[authorFullN]", "[authorFull3]"},
        {"[authorFullEtAlN]", "[authorFullEtAl3]"},
        {"[authorAlpha]"},
        {"[authshort]"},
        {"[edtrN_M]", "[edtr3_1]"},
        {"[edtrEtAl]"},
        {"[edtrForeIni]"},
        {"[edtrIniN]", "[edtrIni3]"},
        {"[edtr.edtr.ea]"},
        {"[edtr.etal]"},
        {"[editorIni]"},
        {"[editorLast]"},
        {"[editorLastForeIni]"},
        {"[editorN]", "[editor3]"},
        {"[editorFullN]", "[editorFull3]"},
        {"[editorFullEtAlN]", "[editorFullEtAl3]"},
        {"[editorAlpha]"},
        {"[edtrshort]"},
        {"[firstpage]"},
        {"[lastpage]"},
        {"[keywordN]", "[keyword1]"},
        {"[month]"},
        {"[year]"},
        {"[shortyear]"},
        {"[title]"},
        {"[shorttitleN_M]", "[shorttitle3_0]"},
    };
    return entries;
}

const std::vector<JabrefHelpWindowController::Entry>& JabrefHelpWindowController::propertyEntries() {
    // Filled once, on the first call. Each list has a single string, so front() and back() in
    // JabrefHelpRow give the same text and the token shown is also the one inserted.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (const char* token :
             {"[Abstract]",  "[Accessed]", "[Archive]",   "[ArchiveLoc]", "[PAuthority]", "[Country]",
              "[Date]",      "[Edition]",  "[Event]",     "[Extra]",      "[History]",    "[Issue]",
              "[Journal]",   "[Lang]",     "[Page]",      "[PageNo]",     "[Place]",      "[Publication]",
              "[Publisher]", "[Rating]",   "[Reference]", "[Section]",    "[Session]",    "[SeriesNo]",
              "[Subtitle]",  "[Title]",    "[Volume]",    "[VolumeNo]"})
            out.push_back({QString::fromLatin1(token)});
        return out;
    }();
    return entries;
}

// Every text inserted from here starts with a colon. insertJabrefEntry() relies on that to place
// it inside a token's brackets instead of behind the token.
const std::vector<JabrefHelpWindowController::Entry>& JabrefHelpWindowController::filterEntries() {
    static const std::vector<Entry> entries = {
        {":abbr"},
        {":alphanum"},
        {":ascii"},
        {":capitalize"},
        {":clean"},
        {":condense"},
        {":fold"},
        {":lower"},
        {":nopunct"},
        {":nopunctordash"},
        {":postfix=S"},
        {":prefix=S"},
        {":replace=S,R", ":replace=.etal,&etal"},
        {":select=S,N", ":select=1,3"},
        {":separator=S", ":separator=\\,"},
        {":skipwords"},
        {":substring=S,N", ":substring=1,10"},
        {":upper"},
        {":(x)"},
    };
    return entries;
}

// The cast is unchecked and rests on the storage being keyed by this very type. Callers test the
// result for null, which means that no help window is open.
JabrefHelpWindowController* JabrefHelpWindowController::current() {
    return static_cast<JabrefHelpWindowController*>(
        SingletonWinControllerStorage::shared().find(typeid(JabrefHelpWindowController)));
}

JabrefHelpWindowController::JabrefHelpWindowController()
    : SingletonWindow(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("JabrefHelpWindow"));
    // Together with the window flag against focus and the NoFocus policies below, this leaves the
    // keyboard with the pattern field while the help is shown and clicked.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(jabrefText(QStringLiteral("title")));
    setMinimumSize(300, 400);
    setMaximumSize(600, 800);
    resize(400, 600);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 0, 0);
    root->setSpacing(8);
    root->addWidget(label(jabrefText(QStringLiteral("title.sub")), 14, false, true, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it
    // and, through it, all the rows.
    auto* document = new QWidget;
    auto* column = new QVBoxLayout(document);
    column->setContentsMargins(0, 0, 8, 16);
    column->setSpacing(0);
    const std::pair<const char*, const std::vector<Entry>*> sections[] = {
        {"title.function", &markerEntries()},
        {"title.property", &propertyEntries()},
        {"title.filter", &filterEntries()}};
    bool first = true;
    for (const auto& [title, entries] : sections) {
        if (!first)
            column->addSpacing(16);
        first = false;
        column->addWidget(label(jabrefText(QString::fromLatin1(title)), 14, true, false, document));
        column->addSpacing(8);
        // Pointer comparison, not content: only the markers section gets the note box.
        if (entries == &markerEntries()) {
            column->addWidget(new JabrefHintBox(document));
            column->addSpacing(8);
        }
        for (const Entry& entry : *entries) {
            auto* row = new JabrefHelpRow(entry, document);
            // rows_ only refers to the rows, in display order: markers, properties, filters. Their
            // parent, the document widget, deletes them.
            rows_.push_back(row);
            column->addWidget(row);
            column->addSpacing(1);
        }
    }
    column->addStretch(1);
    scroll->setWidget(document);
    root->addWidget(scroll, 1);

    // Bottom level with the preferences window, 20 to its right.
    if (QWidget* prefs = preferenceWindow()) {
        // Remembered only until the first show, because the outer frame's size is not known yet
        // here.
        besideOf_ = prefs;
        // The window is known only as a QWidget, so the connection is made by name and closed() is
        // looked up at run time. A renamed signal would still compile, but the help would no
        // longer close with the preferences.
        connect(prefs, SIGNAL(closed()), this, SLOT(close()));
    }
    // Saved geometry wins over the place beside the preferences, but only if it is there, not
    // empty and accepted by restoreGeometry(). In any other case besideOf_ stays set and
    // showEvent() does the placing.
    const QVariant saved = QSettings().value(frameAutosaveName);
    if (saved.canConvert<QByteArray>() && !saved.toByteArray().isEmpty() &&
        restoreGeometry(saved.toByteArray()))
        besideOf_ = nullptr;
    // A field focused before the window opened is the target already.
    targetInput = JabrefRuleInputNS::focused();
}

JabrefHelpWindowController::~JabrefHelpWindowController() = default;

QPoint JabrefHelpWindowController::placedBeside(const QRect& beside, const QSize& frame, const QRect& room) {
    // QRect::right() and bottom() name the last pixel inside, hence the ones added. Beside a
    // window at (100, 100) sized 800 x 600, a frame of 400 x 600 goes to x = 899 + 1 + 20 = 920
    // and y = 699 - 600 + 1 = 100, so both bottoms lie on 699.
    QPoint at(beside.right() + 1 + 20, beside.bottom() - frame.height() + 1);
    // Beside a window near the screen's edge that spot runs off it: the help
    // then comes in just far enough to be whole, over the preferences if need be.
    if (room.isValid()) {
        // The left and top limits are applied last and so win when the frame is larger than the
        // room, which keeps its top left corner visible. With a room 1200 wide from 0, a frame 400
        // wide wanted at 920 moves to 1199 - 400 + 1 = 800; one 1300 wide gets max(0, -100) = 0.
        at.setX(std::max(room.left(), std::min(at.x(), room.right() - frame.width() + 1)));
        at.setY(std::max(room.top(), std::min(at.y(), room.bottom() - frame.height() + 1)));
    }
    return at;
}

void JabrefHelpWindowController::showEvent(QShowEvent* event) {
    SingletonWindow::showEvent(event);
    // Placed once its frame is known.
    if (!besideOf_)
        return;
    // Without a screen an empty rectangle is passed, which is not valid, so placedBeside() skips
    // the limits.
    const QScreen* screen = besideOf_->screen();
    move(placedBeside(besideOf_->frameGeometry(), frameGeometry().size(),
                      screen ? screen->availableGeometry() : QRect()));
    // Cleared so that showing the window again leaves it where the user has moved it.
    besideOf_ = nullptr;
}

void JabrefHelpWindowController::closeEvent(QCloseEvent* event) {
    // Stored on every close, including the one triggered by the preferences window, under the same
    // name the constructor reads.
    QSettings().setValue(frameAutosaveName, saveGeometry());
    SingletonWindow::closeEvent(event);
}

void JabrefHelpWindowController::insert(const QString& insertion) {
    // The pointer turns null by itself when the field is destroyed. The focus test drops clicks
    // made while the user is working elsewhere, so no pattern changes unnoticed.
    if (!targetInput || !targetInput->hasFocus())
        return;
    if (JabrefRule* row = targetInput->row())
        row->insert(insertion);
}

// The entry must hold at least one string, since front() and back() are taken without a check.
JabrefHelpRow::JabrefHelpRow(const JabrefHelpWindowController::Entry& entry, QWidget* parent)
    : QWidget(parent), token_(entry.front()), insertion_(entry.back()) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(label(token_, 13, false, false, this));
    auto* description = label(jabrefText(token_), 12, false, true, this);
    description->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(description);
}

void JabrefHelpRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The layouts put the row several levels below the window, inside the scroll area's document,
    // so the parents are walked until the window is found. Without one the press does nothing.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* help = qobject_cast<JabrefHelpWindowController*>(w)) {
            help->insert(insertion_);
            break;
        }
    // Accepted even if nothing was inserted, so the press does not travel on to the parent
    // widgets.
    event->accept();
}

void JabrefHelpRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    QWidget::update();
}

void JabrefHelpRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    QWidget::update();
}

void JabrefHelpRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark. A dark
    // theme uses the Midlight colour at half opacity and makes it solid under the mouse; a light
    // theme uses it solid and switches to black at 64/255, about a quarter, under the mouse.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QColor base = palette().color(QPalette::Midlight);
    QColor fill = hovering_ ? (dark ? base : QColor(0, 0, 0, 64)) : base;
    if (dark && !hovering_)
        fill.setAlphaF(0.5);
    painter.fillRect(rect(), fill);
}

} // namespace lv
