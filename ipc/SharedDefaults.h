#pragma once

#include "ipc/UserDefaultsSharedConfig.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

// The defaults suite shared by the programs: one settings file in the group's
// container, locked while written and replaced whole. Observers hear of changes
// made by any program.
class SharedDefaults {
public:
    // The suite named Util::appGroupName; null when the container is missing.
    static std::shared_ptr<SharedDefaults> open();
    // The suite in the given file (tests, and open()).
    static std::shared_ptr<SharedDefaults> openFile(const QString& path);
    ~SharedDefaults();

    QString filePath() const;

    QVariant value(UserDefaultsSharedConfig key) const;
    void setValue(const QVariant& value, UserDefaultsSharedConfig key);
    // An invalid value removes the key.
    void set(const QVariant& value, UserDefaultsSharedConfig key);
    std::optional<QString> string(UserDefaultsSharedConfig key) const;
    std::optional<QVariantList> array(UserDefaultsSharedConfig key) const;
    std::optional<QVariantMap> dictionary(UserDefaultsSharedConfig key) const;
    std::optional<QByteArray> data(UserDefaultsSharedConfig key) const;
    std::optional<QStringList> stringArray(UserDefaultsSharedConfig key) const;
    qint64 integer(UserDefaultsSharedConfig key) const;
    float floatValue(UserDefaultsSharedConfig key) const;
    double doubleValue(UserDefaultsSharedConfig key) const;
    bool boolValue(UserDefaultsSharedConfig key) const;
    void set(qint64 value, UserDefaultsSharedConfig key);
    void set(float value, UserDefaultsSharedConfig key);
    void set(double value, UserDefaultsSharedConfig key);
    void set(bool value, UserDefaultsSharedConfig key);

    using Observer = std::function<void(const QVariant& newValue)>;
    // Runs the observer on the queue whenever the key's stored value changes, also
    // when another program changed it. Observing stops with the returned token.
    std::shared_ptr<void> observe(UserDefaultsSharedConfig key, dispatch::DispatchQueue queue,
                                  Observer observer);

private:
    struct State;
    explicit SharedDefaults(const QString& path);
    std::shared_ptr<State> s_;
};

// The application's launch leaves false under spotlightPreviewAssetAsItem when the
// suite has no value for it; an existing value stays.
void storeSpotlightPreviewAssetDefault(SharedDefaults& defaults);

} // namespace lv
