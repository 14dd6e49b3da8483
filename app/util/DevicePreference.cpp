/*
 * Keeps the interface preferences in memory and mirrors them to one JSON file. The constructor
 * loads the file through decode(); after that the setters go through setValue(), which signals
 * didChange only for a real difference. The signal marks a save as pending and starts the
 * debouncer, whose delayed run has State::persist() encode the payload and replace the file.
 * Reading and writing walk the same visitFields() list and pick a readValue() or writeValue()
 * overload by field type. Delayed callbacks hold State weakly, so they do nothing once it is gone.
 */
#include "app/util/DevicePreference.h"

#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <type_traits>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
using TablePanelTab = DevicePreference::TablePanelTab;

// Every field with its key, in declaration order.
template <class P, class F> void visitFields(P& p, F&& f) {
    // The strings are the stored format. After a renamed key, the old member counts as unknown and
    // the field falls back to its default. A Payload field left out of this list is neither loaded
    // nor saved. P is deduced as const for encode() and as mutable for decode().
    f("sidebarHideGroup", p.sidebarHideGroup);
    f("sidebarHideTag", p.sidebarHideTag);
    f("sidebarGroupExpand", p.sidebarGroupExpand);
    f("tablePanelTab", p.tablePanelTab);
    f("tableFilePreviewHeight", p.tableFilePreviewHeight);
    f("showSidebar", p.showSidebar);
    f("showPanel", p.showPanel);
    f("showTableFileDisplay", p.showTableFileDisplay);
    f("libraryContentThickness", p.libraryContentThickness);
    f("readOnlyDetailPanel", p.readOnlyDetailPanel);
    f("showExtraAuthor", p.showExtraAuthor);
    f("ftsRecentSearches", p.ftsRecentSearches);
    f("pdfPreviewSidebarOn", p.pdfPreviewSidebarOn);
    f("pdfPreviewSidebarTab", p.pdfPreviewSidebarTab);
    f("hideEmptyAttributeInput", p.hideEmptyAttributeInput);
    f("attributeInputHeight", p.attributeInputHeight);
    f("assetShowingPanels", p.assetShowingPanels);
    f("recentQuickAccess", p.recentQuickAccess);
    f("showAnnotationTitle", p.showAnnotationTitle);
    f("showAnnotationShape", p.showAnnotationShape);
    f("tableAlternateRow", p.tableAlternateRow);
    f("tableAlternateRowColor", p.tableAlternateRowColor);
    f("tableRowBorder", p.tableRowBorder);
    f("tableColumnBorder", p.tableColumnBorder);
    f("tableBorderColor", p.tableBorderColor);
    f("tableRowHeight", p.tableRowHeight);
    f("tableShowYearOnly", p.tableShowYearOnly);
    f("tableRowFontSize", p.tableRowFontSize);
    f("allowQLPreview", p.allowQLPreview);
    f("editorFontName", p.editorFontName);
    f("editorFontSize", p.editorFontSize);
    f("editorOtherFontFamily", p.editorOtherFontFamily);
    f("editorCodeFontFamily", p.editorCodeFontFamily);
    f("editorStyleName", p.editorStyleName);
    f("editorAutoPair", p.editorAutoPair);
    f("editorToolbarHidden", p.editorToolbarHidden);
    f("editorStrikeCompleteTask", p.editorStrikeCompleteTask);
    f("editorCodeTheme", p.editorCodeTheme);
    f("notePanelHideControlChars", p.notePanelHideControlChars);
    // The fields from here on are optionals: while unset they stay out of the file, and the
    // Payload accessor of the same name without the underscore supplies any default.
    f("_showPreviewWhenQuickAccess", p._showPreviewWhenQuickAccess);
    f("_skipItemWithIdenticalTitle", p._skipItemWithIdenticalTitle);
    f("_autoCloseAfterImport", p._autoCloseAfterImport);
    f("_citationForPages", p._citationForPages);
    f("_autoOpenOnlyLib", p._autoOpenOnlyLib);
    f("_lastWordCiteStyle", p._lastWordCiteStyle);
    f("_citationForWord", p._citationForWord);
}

// All readValue() overloads keep one rule: on a mismatch they return false and leave `out`
// untouched, so the field keeps the default it was built with. Nothing is converted, so a 1 is not
// taken for true.
bool readValue(const QJsonValue& v, bool& out) {
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}
bool readValue(const QJsonValue& v, double& out) {
    if (!v.isDouble())
        return false;
    out = v.toDouble();
    return true;
}
bool readValue(const QJsonValue& v, int& out) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // JSON has one number type, so 3.0 is taken as 3 while 2.5 and 3e9 are refused. The range is
    // tested before the cast because casting a double that does not fit an int is undefined.
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX)
        return false;
    out = static_cast<int>(d);
    return true;
}
bool readValue(const QJsonValue& v, QString& out) {
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}
bool readValue(const QJsonValue& v, TablePanelTab& out) {
    int raw = 0;
    // Only 0 to 3 name a tab; a 4 in the file is refused rather than cast to a value without an
    // enumerator.
    if (!readValue(v, raw) || raw < 0 || raw > 3)
        return false;
    out = static_cast<TablePanelTab>(raw);
    return true;
}
bool readValue(const QJsonValue& v, QStringList& out) {
    if (!v.isArray())
        return false;
    // Collected aside, so that one element that is not a string refuses the whole list without
    // leaving half of it in the field.
    QStringList list;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString())
            return false;
        list << e.toString();
    }
    out = list;
    return true;
}
// Each member goes through the overload for V, and one unreadable member refuses the whole map.
template <class V> bool readValue(const QJsonValue& v, QMap<QString, V>& out) {
    if (!v.isObject())
        return false;
    QMap<QString, V> map;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        V value{};
        if (!readValue(it.value(), value))
            return false;
        map.insert(it.key(), value);
    }
    out = map;
    return true;
}
// JSON member names are text, so the keys are parsed back to numbers: {"3": true} gives 3 -> true,
// while a name such as "a" refuses the map.
bool readValue(const QJsonValue& v, QMap<int, bool>& out) {
    if (!v.isObject())
        return false;
    QMap<int, bool> map;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        const int key = it.key().toInt(&ok);
        if (!ok || !it.value().isBool())
            return false;
        map.insert(key, it.value().toBool());
    }
    out = map;
    return true;
}

QJsonValue writeValue(bool v) {
    return v;
}
QJsonValue writeValue(double v) {
    return v;
}
QJsonValue writeValue(int v) {
    return v;
}
QJsonValue writeValue(const QString& v) {
    return v;
}
// Stored as its number, detail as 1 for example, so renumbering the enumerators would change what
// existing files mean.
QJsonValue writeValue(TablePanelTab v) {
    return static_cast<int>(v);
}
QJsonValue writeValue(const QStringList& v) {
    return QJsonArray::fromStringList(v);
}
template <class V> QJsonValue writeValue(const QMap<QString, V>& v) {
    QJsonObject o;
    for (auto it = v.begin(); it != v.end(); ++it)
        o.insert(it.key(), writeValue(it.value()));
    return o;
}
// The counterpart of the reader above: the key 2 is written as the member name "2".
QJsonValue writeValue(const QMap<int, bool>& v) {
    QJsonObject o;
    for (auto it = v.begin(); it != v.end(); ++it)
        o.insert(QString::number(it.key()), it.value());
    return o;
}

// JSON has no form for NaN or infinity, so encode() asks this before it accepts a field. The two
// plain overloads win for a double and a map of doubles; the template below answers true for the
// other types.
bool isFinite(double v) {
    return std::isfinite(v);
}
bool isFinite(const QMap<QString, double>& m) {
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}
template <class T> bool isFinite(const T&) {
    return true;
}

// The note editor's font sizes a file may hold: smaller cannot be read, larger
// sets one glyph wider than any window (a synced or hand-edited file may say
// 1e308). A size outside is brought to the nearer end; 0 or less is the default.
constexpr double editorFontSizeMinimum = 6;
constexpr double editorFontSizeMaximum = 128;

// Lets decode() and encode() choose at compile time between fields that may be absent and fields
// that hold a value at all times.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

} // namespace

std::optional<DevicePreference::Decoded> DevicePreference::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A top-level array parses without error, so the second test is what refuses it.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    Decoded decoded;
    // Starts with every member; the walk below takes out each known key, and what is left is
    // unknown.
    decoded.unknownMembers = doc.object();
    const QJsonObject object = doc.object();
    visitFields(decoded.payload, [&](const char* key, auto& field) {
        const QString name = QLatin1String(key);
        // Removed even when its value turns out mistyped. encode() starts from the unknown members
        // and skips empty optionals, so a bad value left here would be written back at each save.
        decoded.unknownMembers.remove(name);
        const QJsonValue value = object.value(name);
        using Field = std::decay_t<decltype(field)>;
        if constexpr (IsOptional<Field>::value) {
            // For an optional, a missing or null member is a normal state and is not reported;
            // only a value of the wrong type is listed.
            typename Field::value_type inner{};
            if (value.isUndefined() || value.isNull())
                field.reset();
            else if (readValue(value, inner))
                field = inner;
            else
                decoded.defaultedKeys << name;
        } else {
            // A missing member arrives as undefined, which fails every type test, so here it is
            // listed like a mistyped one.
            if (!readValue(value, field))
                decoded.defaultedKeys << name;
        }
    });
    // Examples: 2 becomes 6, 500 becomes 128, and 0 or -3 becomes the default of 14.
    double& fontSize = decoded.payload.editorFontSize;
    fontSize = fontSize > 0 ? std::clamp(fontSize, editorFontSizeMinimum, editorFontSizeMaximum)
                            : Payload().editorFontSize;
    return decoded;
}

Result<QByteArray, QString> DevicePreference::encode(const Payload& payload,
                                                     const QJsonObject& unknownMembers) {
    // The known fields are inserted over the unknown members, so a field's own value wins if both
    // hold the same key.
    QJsonObject object = unknownMembers;
    QString failure;
    visitFields(payload, [&](const char* key, const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (IsOptional<Field>::value) {
            if (field)
                object.insert(QLatin1String(key), writeValue(*field));
        } else {
            // The walk cannot stop early, so only the first bad field is named; the object built
            // meanwhile is dropped below.
            if (!isFinite(field) && failure.isEmpty())
                failure = QStringLiteral("The value of ") + QLatin1String(key) +
                          QStringLiteral(" is not a finite number");
            object.insert(QLatin1String(key), writeValue(field));
        }
    });
    if (!failure.isEmpty())
        return Result<QByteArray, QString>::failure(failure);
    return Result<QByteArray, QString>::success(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Kept apart from DevicePreference so that the auto-save and the publishers can hold it weakly and
// find out whether it still exists. pendingSave is set by the change signal and cleared by
// persist().
struct DevicePreference::State {
    QString configURL;
    Payload payload;
    QJsonObject unknownMembers;
    reactive::CurrentValueSubject<Void> didChange{Void{}};
    Debouncer debouncer;
    reactive::AnyCancellable autoSaveSub;
    bool pendingSave = false;

    explicit State(Debouncer d) : debouncer(std::move(d)) {}

    void persist() {
        // Cleared before the attempt, so a failed write is logged and not repeated by itself; the
        // next change signal schedules another.
        pendingSave = false;
        const auto bytes = encode(payload, unknownMembers);
        if (bytes.isFailure()) {
            AppLog::error(QStringLiteral("[DevicePref] Failed to save ") + bytes.error());
            return;
        }
        // QSaveFile writes to a temporary file and commit() puts it in place of the old one. After
        // a failed or short write commit() is not reached, and the previous preferences stay
        // intact.
        QSaveFile file(configURL);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.value()) != bytes.value().size() ||
            !file.commit()) {
            AppLog::error(QStringLiteral("[DevicePref] Failed to save ") + file.errorString());
        }
    }
};

DevicePreference& DevicePreference::shared() {
    static DevicePreference* instance = [] {
        const QDir folder(appSupportDirectory());
        // Must come before the constructor below, which reads ".deviceconf" at once.
        renameFile(QUrl::fromLocalFile(folder.filePath(QStringLiteral("device.config"))),
                   QUrl::fromLocalFile(folder.filePath(QStringLiteral(".deviceconf"))));
        // Lives for the whole process, as its auto-save does.
        return new DevicePreference(folder.filePath(QStringLiteral(".deviceconf")));
    }();
    return *instance;
}

DevicePreference::DevicePreference(const QString& configURL, std::int64_t saveDelayMS)
    : d(std::make_shared<State>(
          Debouncer::milliseconds(saveDelayMS, Debouncer::Mode::trailing, dispatch::DispatchQueue::main()))) {
    d->configURL = configURL;
    QFile file(configURL);
    // No file at all is the normal first start: the defaults stay and nothing is logged.
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            // Loading writes straight into the state and sends no signal; the auto-save is
            // subscribed only further down.
            if (auto decoded = decode(bytes)) {
                d->payload = decoded->payload;
                d->unknownMembers = decoded->unknownMembers;
                if (!decoded->defaultedKeys.isEmpty())
                    AppLog::warn(QStringLiteral("[DevicePref] Default values for unreadable keys: ") +
                                 decoded->defaultedKeys.join(QStringLiteral(", ")));
            } else {
                // Kept for the user rather than overwritten by the next save.
                const QString aside =
                    LvUtil::getNextAvailableFilename(configURL + QStringLiteral(".unreadable"));
                if (QFile::rename(configURL, aside))
                    AppLog::warn(QStringLiteral("[DevicePref] Unreadable file moved to ") + aside);
                else
                    AppLog::warn(QStringLiteral("[DevicePref] Unreadable file, using defaults: ") +
                                 configURL);
            }
        } else {
            AppLog::warn(QStringLiteral("[DevicePref] Cannot read ") + configURL + QStringLiteral(": ") +
                         file.errorString());
        }
    }
    // The state owns both the subscription and the debouncer. A strong pointer captured by either
    // callback would form a cycle and keep the state alive for good.
    std::weak_ptr<State> weak = d;
    d->autoSaveSub = d->didChange.sink([weak](const Void&) {
        auto state = weak.lock();
        if (!state)
            return;
        state->pendingSave = true;
        state->debouncer.run([weak] {
            // The flag is tested again because a direct persist() may have written the change
            // during the delay; then there is nothing left to do.
            if (auto s = weak.lock(); s && s->pendingSave)
                s->persist();
        });
    });
}

// Drops a save that is still waiting. Whoever destroys an instance and wants its last changes kept
// calls savePendingNow() first.
DevicePreference::~DevicePreference() {
    d->debouncer.cancel();
}

QString DevicePreference::configURL() const {
    return d->configURL;
}
const DevicePreference::Payload& DevicePreference::payload() const {
    return d->payload;
}
// Writing through this reference neither compares nor signals: until sendDidChange() is called, no
// save is scheduled and the publishers stay silent.
DevicePreference::Payload& DevicePreference::mutablePayload() {
    return d->payload;
}
void DevicePreference::sendDidChange() {
    d->didChange.send(Void{});
}
reactive::AnyPublisher<Void> DevicePreference::didChange() const {
    return d->didChange.eraseToAnyPublisher();
}

// State is defined only in this file, so the publisher() template in the header reaches the
// payload through here. The pointer is good only while the caller holds the shared pointer.
const DevicePreference::Payload* DevicePreference::payloadOf(const std::shared_ptr<State>& state) {
    return &state->payload;
}

void DevicePreference::setBool(bool value, bool Payload::*keyPath) {
    setValue(value, keyPath);
}
void DevicePreference::setByteEnum(TablePanelTab value, TablePanelTab Payload::*keyPath) {
    setValue(value, keyPath);
}
void DevicePreference::setInt(int value, int Payload::*keyPath) {
    setValue(value, keyPath);
}

bool DevicePreference::setDouble(double value, double Payload::*keyPath) {
    // One such value would make encode() fail for the whole payload, so no preference at all could
    // be saved. NaN also differs from itself and would signal a change at every call.
    if (!std::isfinite(value)) {
        AppLog::warn(QStringLiteral("[DevicePref] Refused a value that is not a finite number"));
        return false;
    }
    setValue(value, keyPath);
    return true;
}

void DevicePreference::setString(const QString& value, QString Payload::*keyPath) {
    // Composed and decomposed forms of the same text count as equal: "é" as one character or as
    // "e" plus a combining accent signals no change, and the stored form stays. The plain
    // comparison comes first to spare normalizing identical strings.
    setValue(value, keyPath, [](const QString& a, const QString& b) {
        return a == b ||
               a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
    });
}

// An empty string and no value are different here: the first is written to the file, the second
// leaves the key out.
void DevicePreference::setOptionalString(const std::optional<QString>& value,
                                         std::optional<QString> Payload::*keyPath) {
    setValue(value, keyPath);
}

// The values must be finite, since encode() refuses the whole payload over one that is not. The
// map is compared and replaced as a whole.
void DevicePreference::setDictionaryValue(const QMap<QString, double>& value,
                                          QMap<QString, double> Payload::*keyPath) {
    setValue(value, keyPath);
}

void DevicePreference::setArrayValue(const QMap<int, bool>& value, QMap<int, bool> Payload::*keyPath) {
    setValue(value, keyPath);
}

// Writes whether or not a save is pending, and clears the flag, so a delayed run still to come
// does nothing.
void DevicePreference::persist() {
    d->persist();
}

void DevicePreference::savePendingNow() {
    if (!d->pendingSave)
        return;
    d->debouncer.cancel();
    d->persist();
}

bool DevicePreference::hasPendingSave() const {
    return d->pendingSave;
}

} // namespace lv
