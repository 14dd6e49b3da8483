/*
 * Switches citing in Pages and Word on or off and shows what is still to be installed for each.
 * Device preferences, the plug-in check and the certificate trust check all feed refresh(), which
 * sets the Pages box, the visible parts and the two timers. While a part is on, its timer asks for
 * a new check every two seconds; the answer is queued to the main thread, stored in the pane and
 * followed by refresh(). Switching Pages off first passes through a confirmation.
 */
#include "app/preferences/PrefIntegration.h"

#include "app/component/cocoa/ConfirmAlert.h"
#include "app/ipc/PagesBridge.h"
#include "app/preferences/PrefPanes.h"
#include "app/preferences/PreferenceRows.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/webapi/WebApi.h"
#include "app/webapi/WebApiCertificates.h"
#include "lib/store/StoredState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace lv {

namespace {

constexpr int recheckMS = 2000;

// The button is also the context of the connection, so the action goes away with it. The key names
// both the text and the object.
QPushButton* setupButton(const QString& key, std::function<void()> action, QVBoxLayout* into) {
    auto* button = new QPushButton(localizedString(key));
    button->setObjectName(key);
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(18, 0, 0, 0);
    row->addWidget(button);
    row->addStretch(1);
    into->addLayout(row);
    return button;
}

// The download a button offers; none where nothing is offered for this system.
std::optional<QUrl> localizedURL(const QString& key) {
    // A scheme is required as well as validity, because a bare word such as "none" parses as a
    // valid relative URL.
    const QUrl url(localizedString(key), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The button that opens the download, or, where there is none for this
// system, a line that says so instead of a button that does nothing.
void addDownload(const QString& buttonKey, const QString& urlKey, const QString& unavailableKey,
                 QVBoxLayout* into) {
    const auto url = localizedURL(urlKey);
    if (!url) {
        into->addWidget(makeHintLine(unavailableKey));
        return;
    }
    // The address is copied into the action, which runs long after this function's local is gone.
    setupButton(
        buttonKey,
        [url = *url] {
            if (Workspace::shared().openURL)
                Workspace::shared().openURL(url);
        },
        into);
}

// The manual link: underlined, opens the user manual when clicked.
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> action;

protected:
    // The label handles the release first, then a left button runs the action; an unset action
    // makes the click do nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && action)
            action();
    }
};

} // namespace

PrefIntegration::PrefIntegration(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrefIntegration"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* manual = new LinkLabel(localizedString(QStringLiteral("pref.intergration.manual")));
    manual->setObjectName(QStringLiteral("pref.intergration.manual"));
    QFont underlined = manual->font();
    underlined.setUnderline(true);
    manual->setFont(underlined);
    manual->setForegroundRole(QPalette::Link);
    manual->setCursor(Qt::PointingHandCursor);
    manual->setContentsMargins(0, 0, 0, 20);
    // The opener is fetched at the click, not captured when the pane is built.
    manual->action = [] {
        if (const auto& open = PrefPanes::viewUserManual())
            open();
    };
    // With no opener set at this point the link is disabled, and Qt then delivers no mouse events
    // to it.
    manual->setEnabled(bool(PrefPanes::viewUserManual()));
    layout->addWidget(manual);

    // Pages.
    auto* pagesBody = addSection(layout, QStringLiteral("pref.section.title.intergration.pages"));
    const auto pagesBinding = devicePreferenceBinding(&DevicePayload::_citationForPages, false);
    pages_ = new QCheckBox(localizedString(QStringLiteral("pref.integration.citeForPages")));
    pages_->setObjectName(QStringLiteral("pref.integration.citeForPages"));
    pages_->setChecked(pagesBinding.get());
    // Uses clicked, which setChecked() does not emit, so updates made by refresh() cannot come
    // back as a user's request.
    connect(pages_, &QCheckBox::clicked, this, [this](bool on) {
        // The box shows the stored value until the change is made or confirmed.
        const QSignalBlocker blocker(pages_);
        // Undoes the tick Qt has just made. Clicking a ticked box leaves it ticked while the
        // question is open; it clears when false is stored and refresh() runs.
        pages_->setChecked(!on);
        setCitationForPages(on);
    });
    pagesBody->addWidget(pages_);
    pagesPart_ = new QWidget;
    pagesPart_->setObjectName(QStringLiteral("pagesPart"));
    auto* pagesInner = new QVBoxLayout(pagesPart_);
    pagesInner->setContentsMargins(0, 0, 0, 0);
    pagesInner->setSpacing(5);
    pagesInner->addWidget(makeCheckBoxRow(QStringLiteral("pref.intergration.pagesWakeMainApp"), {}));
    pluginHint_ = new QWidget;
    pluginHint_->setObjectName(QStringLiteral("pluginHint"));
    auto* pluginInner = new QVBoxLayout(pluginHint_);
    pluginInner->setContentsMargins(0, 10, 0, 0);
    pluginInner->setSpacing(5);
    // The line asking for the plug-in makes sense only with a download to offer; otherwise the
    // "unavailable" line from addDownload() stands alone.
    if (localizedURL(QStringLiteral("pref.integration.pagesPluginURL")))
        pluginInner->addWidget(makeHintLine(QStringLiteral("pref.integration.pagesNeedPlugin")));
    addDownload(QStringLiteral("pref.integration.getPagesPlugin"),
                QStringLiteral("pref.integration.pagesPluginURL"),
                QStringLiteral("pref.integration.pagesPluginUnavailable"), pluginInner);
    pagesInner->addWidget(pluginHint_);
    pagesBody->addWidget(pagesPart_);

    // Word.
    auto* wordBody = addSection(layout, QStringLiteral("pref.section.title.intergration.word"));
    word_ = makeCheckBoxRow(QStringLiteral("pref.integration.citeForWord"), {});
    wordBody->addWidget(word_);
    wordPart_ = new QWidget;
    wordPart_->setObjectName(QStringLiteral("wordPart"));
    auto* wordInner = new QVBoxLayout(wordPart_);
    wordInner->setContentsMargins(0, 0, 0, 0);
    wordInner->setSpacing(0);
    caHint_ = new QWidget;
    caHint_->setObjectName(QStringLiteral("caHint"));
    auto* caInner = new QVBoxLayout(caHint_);
    caInner->setContentsMargins(0, 0, 0, 15);
    caInner->addWidget(makeHintLine(QStringLiteral("pref.integration.wordNeedCA")));
    setupButton(
        QStringLiteral("pref.integration.installCA"),
        [] {
            const QString ca =
                QDir(WebApiCertificates::defaultFolder()).filePath(WebApiCertificates::authorityFileName());
            // Opens the authority's certificate file only if it exists in the default folder and
            // an opener is set.
            if (QFileInfo::exists(ca) && Workspace::shared().openFile)
                Workspace::shared().openFile(ca);
        },
        caInner);
    wordInner->addWidget(caHint_);
    addDownload(QStringLiteral("pref.integration.getWordAddIn"),
                QStringLiteral("pref.integration.wordAddInURL"),
                QStringLiteral("pref.integration.wordAddInUnavailable"), wordInner);
    wordBody->addWidget(wordPart_);
    layout->addStretch(1);

    // The answers of the re-checks, on the main thread.
    QPointer<PrefIntegration> self(this);
    auto onMain = [self](std::function<void(PrefIntegration*)> apply) {
        // Posted to the application object, which lives on the main thread, and not to the pane,
        // which may be gone by then. The pane is tested when the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, apply] {
                if (self)
                    apply(self);
            },
            Qt::QueuedConnection);
    };
    // Read directly so that the first refresh() below has a value without waiting for a queued
    // answer.
    pluginInstalled_ = PagesBridge::shared().pagesPluginInstalled.value();
    new storedstate::Link(this, PagesBridge::shared().pagesPluginInstalled.sink([onMain](bool installed) {
        onMain([installed](PrefIntegration* p) {
            p->pluginInstalled_ = installed;
            p->refresh();
        });
    }));
    // The web API may be absent; caTrusted_ then keeps its initial value and no re-check is made.
    if (WebApi* api = WebApi::shared()) {
        caTrusted_ = api->isServerCATrusted().value();
        new storedstate::Link(this, api->isServerCATrusted().sink([onMain](bool trusted) {
            onMain([trusted](PrefIntegration* p) {
                p->caTrusted_ = trusted;
                p->refresh();
            });
        }));
    }
    // Only the intervals are set here; refresh() starts and stops both timers.
    pagesTimer_.setInterval(recheckMS);
    caTimer_.setInterval(recheckMS);
    connect(&pagesTimer_, &QTimer::timeout, this, [] { PagesBridge::shared().checkPagesEndnotePlugin(); });
    connect(&caTimer_, &QTimer::timeout, this, [] {
        if (WebApi* api = WebApi::shared())
            api->checkCATrust();
    });
    // Runs refresh() directly, without the queueing used for the re-check answers above.
    new storedstate::Link(this,
                          DevicePreference::shared().didChange().sink([this](const Void&) { refresh(); }));
    // Brings the freshly built widgets to the stored state and starts the timers of the parts that
    // are on.
    refresh();
}

void PrefIntegration::setCitationForPages(bool on) {
    const auto binding = devicePreferenceBinding(&DevicePayload::_citationForPages, false);
    // Switching on is stored at once; switching off asks first.
    if (on) {
        binding.set(true);
        return;
    }
    QPointer<PrefIntegration> self(this);
    // The binding is captured by value, so the answer can be stored without the pane. A refusal
    // writes nothing, and the box already shows the stored true.
    showConfirmAlert(localizedString(QStringLiteral("pref.integration.disablePagesTit")),
                     localizedString(QStringLiteral("pref.integration.disablePages")), window(),
                     [binding](bool confirmed) {
                         if (confirmed)
                             binding.set(false);
                     });
}

void PrefIntegration::refresh() {
    const auto& p = DevicePreference::shared().payload();
    const bool pagesOn = p.citationForPages();
    const bool wordOn = p.citationForWord();
    {
        const QSignalBlocker blocker(pages_);
        pages_->setChecked(pagesOn);
    }
    pagesPart_->setVisible(pagesOn);
    wordPart_->setVisible(wordOn);
    // The hints sit inside their parts, so one set visible here still does not show while its part
    // is hidden.
    pluginHint_->setVisible(!pluginInstalled_);
    caHint_->setVisible(!caTrusted_);
    // The re-checks run only while their part shows.
    if (pagesOn != pagesTimer_.isActive())
        pagesOn ? pagesTimer_.start() : pagesTimer_.stop();
    // Acts on a change only: start() on a running QTimer begins its interval again, and as
    // refresh() also runs for other reasons, repeated calls could keep putting off the next check.
    if (wordOn != caTimer_.isActive())
        wordOn ? caTimer_.start() : caTimer_.stop();
}

} // namespace lv
