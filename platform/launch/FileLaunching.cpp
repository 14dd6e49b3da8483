/*
 * Asks GIO which applications handle a file, starts them, and shows files in the desktop's file
 * manager. Lookups first find the file's content type, then query the registry with it, and copy
 * the answers into plain Qt values so that no GLib object leaves these functions. Revealing goes
 * over the session bus first and falls back to opening a folder through openURL. The calls block,
 * except reveal, which moves the work to a background queue.
 */
#include "platform/launch/FileLaunching.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QFileInfo>
#include <QUrl>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>

namespace lv {

namespace {

// Gives back one reference, so GPtr may only take pointers whose reference the caller owns, not
// borrowed ones such as the icon in describe.
template <class T> struct GUnref {
    void operator()(T* p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GUnref<T>>;

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// Borrows info and copies what it needs; the caller keeps its reference. GLib may return null for
// several of these texts, which fromUtf8 turns into empty strings.
LaunchApplication describe(GAppInfo* info) {
    LaunchApplication app;
    app.id = fromUtf8(g_app_info_get_id(info));
    app.name = fromUtf8(g_app_info_get_display_name(info));
    if (G_IS_DESKTOP_APP_INFO(info))
        app.path = fromUtf8(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
    // Without a desktop file the path falls back to the program's executable.
    if (app.path.isEmpty())
        app.path = fromUtf8(g_app_info_get_executable(info));
    if (GIcon* icon = g_app_info_get_icon(info)) {
        gchar* text = g_icon_to_string(icon);
        app.iconName = fromUtf8(text);
        g_free(text);
    }
    return app;
}

} // namespace

QString FileLaunching::contentType(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    GPtr<GFile> file(g_file_new_for_path(path.constData()));
    GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info) {
        if (const char* type = g_file_info_get_content_type(info.get()))
            return QString::fromUtf8(type);
    }
    // Reached when the file can't be queried, for example because it doesn't exist. No data is
    // passed, so the guess rests on the name alone.
    gchar* guessed = g_content_type_guess(path.constData(), nullptr, 0, nullptr);
    const QString type = fromUtf8(guessed);
    g_free(guessed);
    return type;
}

std::optional<LaunchApplication> FileLaunching::defaultApplication(const QString& filePath) {
    const QByteArray type = contentType(filePath).toUtf8();
    if (type.isEmpty())
        return std::nullopt;
    // FALSE means that applications which take only local paths, not URIs, count as well.
    GPtr<GAppInfo> info(g_app_info_get_default_for_type(type.constData(), FALSE));
    if (!info)
        return std::nullopt;
    return describe(info.get());
}

QList<LaunchApplication> FileLaunching::applications(const QString& filePath) {
    QList<LaunchApplication> out;
    const QByteArray type = contentType(filePath).toUtf8();
    if (type.isEmpty())
        return out;
    GList* all = g_app_info_get_all_for_type(type.constData());
    for (GList* it = all; it; it = it->next)
        out.append(describe(G_APP_INFO(it->data)));
    // Frees the list along with the reference it holds on each application; describe has copied
    // the texts by then.
    g_list_free_full(all, g_object_unref);
    return out;
}

bool FileLaunching::openWith(const QString& filePath, const QString& applicationID) {
    const QByteArray id = applicationID.toUtf8();
    // Gives null when no desktop file has this id, so an application removed since it was listed
    // makes the call return false.
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.constData()));
    if (!info)
        return false;
    GPtr<GFile> file(g_file_new_for_path(QFile::encodeName(filePath).constData()));
    // A list of one element on the stack. It borrows the file, which therefore has to stay alive
    // until the launch call returns.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    const gboolean started = g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &error);
    if (error)
        g_error_free(error);
    return started;
}

bool FileLaunching::openURL(const QUrl& url) {
    const QByteArray encoded = url.toEncoded();
    if (encoded.isEmpty())
        return false;
    GError* error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(encoded.constData(), nullptr, &error);
    if (error)
        g_error_free(error);
    return opened;
}

bool FileLaunching::revealNow(const QStringList& filePaths) {
    return revealOutcome(filePaths) == RevealOutcome::shownByFileManager;
}

FileLaunching::RevealOutcome FileLaunching::revealOutcome(const QStringList& filePaths) {
    if (filePaths.isEmpty())
        return RevealOutcome::nothingOpened;
    GError* error = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (error) {
        g_error_free(error);
        // GLib expects the error pointer to be null when it is passed in again, as happens in the
        // bus call below.
        error = nullptr;
    }
    if (bus) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const QString& path : filePaths)
            g_variant_builder_add(&uris, "s", QUrl::fromLocalFile(path).toEncoded().constData());
        // The call consumes the builder and the parameters made from it. It waits up to 5000 ms
        // for an answer; a reply means the file manager accepted the request, while an error or
        // timeout leads on to the folder.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            return RevealOutcome::shownByFileManager;
        }
        if (error)
            g_error_free(error);
    }
    // No file manager on the bus: the folder opens instead, when anything opens folders.
    return openURL(QUrl::fromLocalFile(QFileInfo(filePaths.first()).absolutePath()))
               ? RevealOutcome::folderOpened
               : RevealOutcome::nothingOpened;
}

void FileLaunching::reveal(const QStringList& filePaths, std::function<void(bool)> done) {
    // The list and callback are captured by value because the block runs after this function has
    // returned. The callback gets false both when a folder was opened and when nothing was.
    dispatch::DispatchQueue::global().async([filePaths, done = std::move(done)] {
        const bool shown = revealNow(filePaths);
        if (done)
            done(shown);
    });
}

} // namespace lv
