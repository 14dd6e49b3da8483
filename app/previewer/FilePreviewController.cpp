/*
 * Holds what previewers have in common: a view made on demand, the shown, sidebar and edit flags,
 * the JSON form of the generic state, and one process-wide count of running writes. Subclasses
 * supply the view through makeView and do the loading themselves.
 */
#include "app/previewer/FilePreviewController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSizePolicy>

#include <atomic>

namespace lv {

namespace {

// Atomic because workers lower it while other threads may read it. Each start needs exactly one
// end, or the count never returns to zero.
std::atomic<int> writes{0};

} // namespace

int FilePreviewController::writesInFlight() {
    return writes.load();
}

void FilePreviewController::writeStarted() {
    ++writes;
}

void FilePreviewController::writeEnded() {
    --writes;
}

std::optional<FilePreviewController::GenericState>
FilePreviewController::GenericState::decoded(const std::optional<QByteArray>& data) {
    if (!data)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    GenericState state;
    const std::pair<const char*, double*> fields[] = {
        {"scrollX", &state.scrollX}, {"scrollY", &state.scrollY}, {"zoomFactor", &state.zoomFactor}};
    // One missing or non-numeric value rejects the whole state, so no half-restored view results;
    // unknown keys are ignored.
    for (const auto& [key, field] : fields) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        *field = value.toDouble();
    }
    return state;
}

QByteArray FilePreviewController::GenericState::encoded() const {
    const QJsonObject object{{QStringLiteral("scrollX"), scrollX},
                             {QStringLiteral("scrollY"), scrollY},
                             {QStringLiteral("zoomFactor"), zoomFactor}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FilePreviewController::FilePreviewController() = default;

FilePreviewController::~FilePreviewController() {
    // A view still parented elsewhere goes with its previewer.
    delete view_.data();
}

// Calls the virtual makeView, so a subclass constructor may use it but this class's constructor
// must not. If the view was destroyed elsewhere, the QPointer is null and a new one is made.
QWidget* FilePreviewController::view() {
    if (!view_) {
        view_ = makeView();
        QSizePolicy policy = view_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        view_->setSizePolicy(policy);
    }
    return view_;
}

void FilePreviewController::hide() {
    contentShown_ = false;
    view()->setVisible(false);
}

void FilePreviewController::show() {
    contentShown_ = true;
    view()->setVisible(true);
}

void FilePreviewController::setSidebarVisible(bool visible) {
    // Unchanged values emit nothing, so a listener that writes the value back causes no endless
    // loop.
    if (sidebarVisible_ == visible)
        return;
    sidebarVisible_ = visible;
    emit sidebarVisibleChanged(visible);
}

void FilePreviewController::setInEditMode(bool on) {
    if (inEditMode_ == on)
        return;
    inEditMode_ = on;
    emit inEditModeChanged(on);
}

} // namespace lv
