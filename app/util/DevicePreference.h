#pragma once

#include "app/util/SystemFonts.h"
#include "lib/util/Debouncer.h"
#include "lib/util/Result.h"
#include "platform/reactive/Subjects.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cmath>
#include <memory>
#include <optional>

namespace lv {

// The interface state of this computer and user, kept in ".deviceconf" in the
// application's data folder. Main thread only.
class DevicePreference {
public:
    enum class TablePanelTab { overview = 0, detail = 1, note = 2, pdf = 3 };

    struct Payload {
        bool sidebarHideGroup = false;
        bool sidebarHideTag = false;
        QMap<QString, bool> sidebarGroupExpand;
        TablePanelTab tablePanelTab = TablePanelTab::overview;
        double tableFilePreviewHeight = 300;
        bool showSidebar = true;
        bool showPanel = true;
        bool showTableFileDisplay = false;
        QMap<QString, double> libraryContentThickness;
        bool readOnlyDetailPanel = false;
        bool showExtraAuthor = true;
        QStringList ftsRecentSearches;
        bool pdfPreviewSidebarOn = true;
        int pdfPreviewSidebarTab = 2;
        bool hideEmptyAttributeInput = false;
        QMap<QString, double> attributeInputHeight;
        QMap<int, bool> assetShowingPanels;
        QStringList recentQuickAccess;
        bool showAnnotationTitle = true;
        bool showAnnotationShape = true;
        bool tableAlternateRow = true;
        std::optional<QString> tableAlternateRowColor;
        bool tableRowBorder = false;
        bool tableColumnBorder = false;
        std::optional<QString> tableBorderColor;
        double tableRowHeight = 18;
        bool tableShowYearOnly = false;
        double tableRowFontSize = 12;
        bool allowQLPreview = true;
        QString editorFontName;
        double editorFontSize = 14;
        // The system's own defaults, from fontconfig.
        QString editorOtherFontFamily = SystemFonts::sansFamily();
        QString editorCodeFontFamily = SystemFonts::monospaceFamily();
        QString editorStyleName;
        bool editorAutoPair = true;
        bool editorToolbarHidden = false;
        bool editorStrikeCompleteTask = false;
        QString editorCodeTheme = QStringLiteral("tomorrow");
        bool notePanelHideControlChars = false;
        std::optional<bool> _showPreviewWhenQuickAccess;
        std::optional<bool> _skipItemWithIdenticalTitle;
        std::optional<bool> _autoCloseAfterImport;
        std::optional<bool> _citationForPages;
        std::optional<bool> _autoOpenOnlyLib;
        std::optional<QString> _lastWordCiteStyle;
        std::optional<bool> _citationForWord;

        bool showPreviewWhenQuickAccess() const { return _showPreviewWhenQuickAccess.value_or(true); }
        bool skipItemWithIdenticalTitle() const { return _skipItemWithIdenticalTitle.value_or(true); }
        bool autoCloseAfterImport() const { return _autoCloseAfterImport.value_or(false); }
        bool citationForPages() const { return _citationForPages.value_or(false); }
        bool autoOpenOnlyLib() const { return _autoOpenOnlyLib.value_or(false); }
        std::optional<QString> lastWordCiteStyle() const { return _lastWordCiteStyle; }
        bool citationForWord() const { return _citationForWord.value_or(false); }

        bool operator==(const Payload&) const = default;
    };

    // The stored form: one JSON object. Reading takes each member it can; a
    // member that is missing or mistyped takes its default alone, and members
    // that are not fields are kept for the next save. Absent optionals are left
    // out. Decoding fails only for text that is not a JSON object.
    struct Decoded {
        Payload payload;
        QJsonObject unknownMembers;
        QStringList defaultedKeys;
    };
    static std::optional<Decoded> decode(const QByteArray& json);
    // Fails (with the reason) when a number is not finite.
    static Result<QByteArray, QString> encode(const Payload& payload, const QJsonObject& unknownMembers = {});

    // The shared instance, in appSupportDirectory(); "device.config" there is
    // migrated first.
    static DevicePreference& shared();

    explicit DevicePreference(const QString& configURL, std::int64_t saveDelayMS = 3000);
    ~DevicePreference();
    DevicePreference(const DevicePreference&) = delete;
    DevicePreference& operator=(const DevicePreference&) = delete;

    QString configURL() const;
    const Payload& payload() const;
    // For the direct writers: change the returned payload, then sendDidChange().
    Payload& mutablePayload();
    void sendDidChange();
    // Unit now and after each change.
    reactive::AnyPublisher<Void> didChange() const;

    template <class T> T value(T Payload::*keyPath) const { return payload().*keyPath; }
    // Stores and signals once, only when the value differs by `equal`.
    template <class T, class Equal> bool setValue(const T& value, T Payload::*keyPath, Equal equal) {
        if (equal(payload().*keyPath, value))
            return false;
        mutablePayload().*keyPath = value;
        sendDidChange();
        return true;
    }
    template <class T> bool setValue(const T& value, T Payload::*keyPath) {
        return setValue(value, keyPath, [](const T& a, const T& b) { return a == b; });
    }

    void setBool(bool value, bool Payload::*keyPath);
    void setByteEnum(TablePanelTab value, TablePanelTab Payload::*keyPath);
    void setInt(int value, int Payload::*keyPath);
    // Refuses NaN and infinities (false, logged): they could never be saved.
    bool setDouble(double value, double Payload::*keyPath);
    void setString(const QString& value, QString Payload::*keyPath);
    void setOptionalString(const std::optional<QString>& value, std::optional<QString> Payload::*keyPath);
    void setDictionaryValue(const QMap<QString, double>& value, QMap<QString, double> Payload::*keyPath);
    void setArrayValue(const QMap<int, bool>& value, QMap<int, bool> Payload::*keyPath);

    // The key's value now, then once per change of that key.
    template <class T> reactive::AnyPublisher<T> publisher(T Payload::*keyPath) const;

    // Encodes and writes the file now (atomically).
    void persist();
    // Writes a save that is still waiting for its delay; the quit calls it.
    void savePendingNow();
    bool hasPendingSave() const;

private:
    struct State;
    std::shared_ptr<State> d;
    std::weak_ptr<State> weakState() const { return d; }
    static const Payload* payloadOf(const std::shared_ptr<State>& state);
};

template <class T> reactive::AnyPublisher<T> DevicePreference::publisher(T Payload::*keyPath) const {
    std::weak_ptr<State> weak = weakState();
    return didChange()
        .map([weak, keyPath](const Void&) -> std::optional<T> {
            if (auto state = weak.lock())
                return payloadOf(state)->*keyPath;
            return std::nullopt;
        })
        .filter([](const std::optional<T>& v) { return v.has_value(); })
        .map([](const std::optional<T>& v) { return *v; })
        .removeDuplicates()
        .eraseToAnyPublisher();
}

} // namespace lv
