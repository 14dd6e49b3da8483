/*
 * Keeps settings in one INI file that several programs share, and tells observers when a key's
 * value changes. Reads sync with the file first; writes are refused if the file cannot be read,
 * then synced out at once. Both a local write and a file event end in notifyChanged(), which
 * compares each watched key with the value last seen and queues the observer's call. The state
 * sits behind a shared_ptr so that the file watcher and the observer tokens can hold it weakly and
 * outlive the SharedDefaults object harmlessly.
 */
#include "ipc/SharedDefaults.h"

#include "ipc/Util.h"
#include "platform/fswatch/EventStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <map>
#include <mutex>

namespace lv {

// The mutex guards the settings, the watches and the stream; the path is set once at construction
// and read without it.
struct SharedDefaults::State {
    std::mutex mutex;
    std::unique_ptr<QSettings> settings;
    QString path;

    struct Watch {
        UserDefaultsSharedConfig key;
        dispatch::DispatchQueue queue;
        Observer observer;
        // The value at registration or the one last reported; a change is measured against it.
        QVariant last;
    };
    std::map<int, Watch> watches;
    // Ids are not reused, so a late token cannot erase another observer's watch.
    int nextWatch = 0;
    std::unique_ptr<fswatch::EventStream> stream;

    // A key that is not stored gives an invalid QVariant, which the typed getters turn into
    // nullopt, zero or false.
    QVariant read(UserDefaultsSharedConfig key) {
        std::lock_guard lock(mutex);
        settings->sync(); // picks up what other programs wrote
        return settings->value(toString(key));
    }
    void write(UserDefaultsSharedConfig key, const QVariant& value) {
        {
            std::lock_guard lock(mutex);
            // A suite that cannot be read is not empty: writing it would drop every other key.
            settings->sync();
            // A missing file is fine, as the first write creates it. One that exists but does not
            // open for reading stops the write.
            QFile file(path);
            if (settings->status() != QSettings::NoError ||
                (file.exists() && !file.open(QIODevice::ReadOnly))) {
                qWarning("[Defaults] Not writing %s: the shared suite %s cannot be read",
                         qPrintable(toString(key)), qPrintable(path));
                return;
            }
            // An invalid QVariant means "remove the key", so a later read reports it as absent.
            if (value.isValid())
                settings->setValue(toString(key), value);
            else
                settings->remove(toString(key));
            settings->sync();
        }
        // Called after the inner scope has ended, because notifyChanged() locks the same
        // non-recursive mutex.
        notifyChanged();
    }
    // Tells each observer whose key now holds another value.
    void notifyChanged() {
        std::lock_guard lock(mutex);
        settings->sync();
        for (auto& [id, watch] : watches) {
            QVariant now = settings->value(toString(watch.key));
            // Skipping equal values keeps a local write and the file event it causes from being
            // reported twice, as long as the value reads back equal. Validity is compared as well,
            // so removing a key counts as a change.
            if (now == watch.last && now.isValid() == watch.last.isValid())
                continue;
            watch.last = now;
            // Queued with copies of the observer and the value, so the observer runs without the
            // mutex and may read or write settings. A call already queued still runs after its
            // token is released.
            watch.queue.async([observer = watch.observer, now] { observer(now); });
        }
    }
};

std::shared_ptr<SharedDefaults> SharedDefaults::open() {
    const QString container = Util::appGroupContainerDir();
    if (container.isEmpty())
        return nullptr;
    return openFile(container + QStringLiteral("/Library/Preferences/") + Util::appGroupName +
                    QStringLiteral(".ini"));
}

// Creates the parent directory if needed, and returns null when that fails.
std::shared_ptr<SharedDefaults> SharedDefaults::openFile(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return nullptr;
    return std::shared_ptr<SharedDefaults>(new SharedDefaults(path));
}

SharedDefaults::SharedDefaults(const QString& path) : s_(std::make_shared<State>()) {
    s_->path = path;
    s_->settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

SharedDefaults::~SharedDefaults() {
    // Moved out and destroyed after the lock is released, since the stream's callback takes the
    // same mutex. Tokens that are still held later find no watch to erase.
    std::unique_ptr<fswatch::EventStream> stream;
    {
        std::lock_guard lock(s_->mutex);
        stream = std::move(s_->stream);
        s_->watches.clear();
    }
}

QString SharedDefaults::filePath() const {
    return s_->path;
}

QVariant SharedDefaults::value(UserDefaultsSharedConfig key) const {
    return s_->read(key);
}

void SharedDefaults::setValue(const QVariant& value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

void SharedDefaults::set(const QVariant& value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

// Scalars are converted, so a stored 5 gives "5"; lists, maps and missing keys give nullopt.
std::optional<QString> SharedDefaults::string(UserDefaultsSharedConfig key) const {
    const QVariant v = s_->read(key);
    if (!v.isValid() || v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap)
        return std::nullopt;
    return v.toString();
}

std::optional<QVariantList> SharedDefaults::array(UserDefaultsSharedConfig key) const {
    // QSettings may return a list of plain strings as a QStringList, so both list types are
    // accepted.
    const QVariant v = s_->read(key);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> SharedDefaults::dictionary(UserDefaultsSharedConfig key) const {
    const QVariant v = s_->read(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

// Takes only a stored QByteArray; text is not converted.
std::optional<QByteArray> SharedDefaults::data(UserDefaultsSharedConfig key) const {
    const QVariant v = s_->read(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

// All or nothing: one item that is not a string makes the whole result nullopt, while an empty
// list stays an empty list.
std::optional<QStringList> SharedDefaults::stringArray(UserDefaultsSharedConfig key) const {
    const auto list = array(key);
    if (!list)
        return std::nullopt;
    QStringList out;
    for (const QVariant& item : *list) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

// Gives 0 for a missing key and for text that is not a number, so the two cannot be told from a
// stored 0; floatValue() and doubleValue() do the same.
qint64 SharedDefaults::integer(UserDefaultsSharedConfig key) const {
    return s_->read(key).toLongLong();
}

float SharedDefaults::floatValue(UserDefaultsSharedConfig key) const {
    return s_->read(key).toFloat();
}

double SharedDefaults::doubleValue(UserDefaultsSharedConfig key) const {
    return s_->read(key).toDouble();
}

// Text needs its own parsing because QVariant::toBool() treats most non-empty strings as true.
// Here " Yes " and "2" give true, while "0", "0.0" and "off" give false.
bool SharedDefaults::boolValue(UserDefaultsSharedConfig key) const {
    const QVariant v = s_->read(key);
    if (v.typeId() == QMetaType::QString) {
        // The settings file keeps everything as text.
        const QString text = v.toString().trimmed().toLower();
        if (text == QStringLiteral("true") || text == QStringLiteral("yes"))
            return true;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && number != 0;
    }
    return v.toBool();
}

void SharedDefaults::set(qint64 value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

void SharedDefaults::set(float value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

void SharedDefaults::set(double value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

void SharedDefaults::set(bool value, UserDefaultsSharedConfig key) {
    s_->write(key, value);
}

// The current value is recorded but not reported, so the first call comes with the next change.
// The observer stays registered until the returned token is released.
std::shared_ptr<void> SharedDefaults::observe(UserDefaultsSharedConfig key, dispatch::DispatchQueue queue,
                                              Observer observer) {
    std::lock_guard lock(s_->mutex);
    s_->settings->sync();
    const int id = s_->nextWatch++;
    s_->watches.emplace(id,
                        State::Watch{key, queue, std::move(observer), s_->settings->value(toString(key))});
    // One stream serves every observer. It starts with the first and runs until the SharedDefaults
    // object is destroyed.
    if (!s_->stream) {
        std::weak_ptr<State> weak = s_;
        const QString file = QFileInfo(s_->path).fileName();
        // The directory is watched rather than the file, so the file may be created or replaced
        // later.
        s_->stream = std::make_unique<fswatch::EventStream>(
            QStringList{QFileInfo(s_->path).absolutePath()},
            dispatch::DispatchQueue(QStringLiteral("lv.defaults.watch")),
            [weak, file](const std::vector<fswatch::Event>& events) {
                auto state = weak.lock();
                if (!state)
                    return;
                for (const auto& event : events) {
                    // An event flagged mustScanSubDirs may stand for several changes without
                    // naming the file, so it counts as a possible match.
                    if (QFileInfo(event.path).fileName() == file ||
                        (event.flags & fswatch::EventFlag::mustScanSubDirs) != 0) {
                        state->notifyChanged();
                        // One pass checks every watch, so further events in this batch add
                        // nothing.
                        return;
                    }
                }
            });
    }
    std::weak_ptr<State> weak = s_;
    // The token holds a null pointer and exists for its deleter, which runs when the last copy
    // goes. It tests false even while the observation is active.
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->watches.erase(id);
        }
    });
}

// Writes only when the key is absent, so a stored true or false is kept and repeated calls are
// harmless.
void storeSpotlightPreviewAssetDefault(SharedDefaults& defaults) {
    if (!defaults.value(UserDefaultsSharedConfig::spotlightPreviewAssetAsItem).isValid())
        defaults.set(false, UserDefaultsSharedConfig::spotlightPreviewAssetAsItem);
}

} // namespace lv
