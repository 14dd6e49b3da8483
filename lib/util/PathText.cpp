/*
 * Takes paths apart, joins and normalizes them as plain text; apart from QDir::homePath, the
 * results depend on the arguments alone. The component and extension functions first drop trailing
 * slashes, then cut at the last slash or dot. The single-path normalizedPath returns early when
 * nothing would change and otherwise splits, filters and rejoins; the list overload joins its
 * parts and hands them to it. normalizedPathInside builds on both and then checks the result with
 * isPathStartsWithFolder.
 */
#include "lib/util/PathText.h"

#include <QDir>

namespace lv {

namespace {

// The path without trailing slashes; a path of slashes only becomes "/".
QString withoutTrailingSlashes(const QString& path) {
    qsizetype end = path.size();
    // Stopping at 1 keeps the first character, so an empty path stays empty, and "/a//" ends at 2
    // and gives "/a".
    while (end > 1 && path.at(end - 1) == u'/') {
        --end;
    }
    return path.left(end);
}

// Position of the extension's dot in the last component, or -1.
qsizetype extensionDot(const QString& stripped) {
    const qsizetype slash = stripped.lastIndexOf(u'/');
    const qsizetype dot = stripped.lastIndexOf(u'.');
    // One comparison covers three cases: no dot (-1), a dot in an earlier component, and a leading
    // dot. In "/a/.rc" the slash is at 2 and the dot at 3, so there is no extension. The second
    // test rejects a final dot, as in "x.".
    if (dot <= slash + 1 || dot == stripped.size() - 1) {
        return -1;
    }
    return dot;
}

QString expandTilde(const QString& path) {
    // Only "~" alone or before a slash is the home folder; "~x/y" comes back unchanged. mid(1)
    // keeps the slash.
    if (path == u"~" || path.startsWith(u"~/")) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

} // namespace

QString lastPathComponent(const QString& path) {
    const QString stripped = withoutTrailingSlashes(path);
    if (stripped == u"/") {
        return stripped;
    }
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and takes the whole text.
    return stripped.mid(stripped.lastIndexOf(u'/') + 1);
}

QString deletingLastPathComponent(const QString& path) {
    const QString stripped = withoutTrailingSlashes(path);
    const qsizetype slash = stripped.lastIndexOf(u'/');
    // A single relative component has an empty parent, not ".".
    if (slash < 0) {
        return {};
    }
    if (stripped == u"/") {
        return stripped;
    }
    // For "/a" the slash is at 0, and the minimum of 1 keeps the root. For "a//b" the cut leaves
    // "a/", which the outer call trims to "a".
    return withoutTrailingSlashes(stripped.left(std::max<qsizetype>(slash, 1)));
}

QString pathExtension(const QString& path) {
    const QString stripped = withoutTrailingSlashes(path);
    const qsizetype dot = extensionDot(stripped);
    return dot < 0 ? QString() : stripped.mid(dot + 1);
}

QString deletingPathExtension(const QString& path) {
    const QString stripped = withoutTrailingSlashes(path);
    const qsizetype dot = extensionDot(stripped);
    // Trailing slashes go even when there is no extension: "/a/b/" gives "/a/b".
    return dot < 0 ? stripped : stripped.left(dot);
}

QString appendingPathComponent(const QString& path, const QString& component) {
    // The component is returned as it is, so its leading slash survives and can make the result
    // absolute. The list form of normalizedPath starts its path with the same rule.
    if (path.isEmpty()) {
        return component;
    }
    QString tail = component;
    while (tail.startsWith(u'/')) {
        tail.remove(0, 1);
    }
    const QString head = withoutTrailingSlashes(path);
    return head == u"/" ? head + tail : head + u'/' + tail;
}

std::optional<QString> appendingPathExtension(const QString& path, const QString& extension) {
    const QString stripped = withoutTrailingSlashes(path);
    // A slash in the extension would start a new component instead of extending the last one.
    if (stripped.isEmpty() || stripped == u"/" || extension.contains(u'/')) {
        return std::nullopt;
    }
    return stripped + u'.' + extension;
}

QString abbreviatingWithTildeInPath(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) {
        return QStringLiteral("~");
    }
    // With "/" as home nothing is shortened. The prefix test must come first: it ensures that path
    // is longer than home, so at() stays in range. It also accepts a backslash, hence the extra
    // comparison with a slash.
    if (home != u"/" && isPathStartsWithFolder(path, home) && path.at(home.size()) == u'/') {
        return u'~' + path.mid(home.size());
    }
    return path;
}

namespace {

// Whether normalizing would give path back unchanged: no "\\", no leading
// "~", no empty, "." or (in an absolute path) ".." component. Most paths are,
// and this costs one scan instead of a split and a join.
bool isNormalized(const QString& path) {
    if (path.startsWith(u'~'))
        return false;
    const bool absolute = path.startsWith(u'/');
    if (path.isEmpty() || (path.size() == 1 && absolute))
        return true;
    const QChar* chars = path.constData();
    const qsizetype size = path.size();
    qsizetype start = absolute ? 1 : 0;
    // i runs up to size itself, so the end of the text closes the last component like a slash
    // does. For "/a/" the final step has start 3 and length 0, which reports the trailing slash.
    for (qsizetype i = start; i <= size; ++i) {
        if (i < size && chars[i] != u'/') {
            if (chars[i] == u'\\')
                return false;
            continue;
        }
        const qsizetype length = i - start;
        if (length == 0 || (length == 1 && chars[start] == u'.') ||
            (length == 2 && absolute && chars[start] == u'.' && chars[start + 1] == u'.'))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

QString normalizedPath(const QString& path) {
    if (isNormalized(path)) {
        return path;
    }
    QString text = path;
    // Must come before the tilde is expanded, so that "~\x" is seen as "~/x".
    text.replace(u'\\', u'/');
    text = expandTilde(text);
    const bool absolute = text.startsWith(u'/');
    QStringList kept;
    for (const QString& component : text.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".") {
            continue;
        }
        // At the root there is nothing to remove, so "/../a" gives "/a". A relative path keeps its
        // "..", and "a/../b" stays as it is.
        if (component == u".." && absolute) {
            if (!kept.isEmpty()) {
                kept.removeLast();
            }
            continue;
        }
        kept.append(component);
    }
    const QString joined = kept.join(u'/');
    if (absolute) {
        return u'/' + joined;
    }
    // A relative path whose components were all dropped, such as "./", still names the current
    // folder.
    return joined.isEmpty() && !text.isEmpty() ? QStringLiteral(".") : joined;
}

QString normalizedPath(const QStringList& components) {
    QString joined;
    for (const QString& component : components) {
        // Empty components are skipped, at the start too. A later leading slash does not restart
        // the path: "/a" and "/b" give "/a/b".
        if (joined.isEmpty()) {
            joined = component;
        } else if (!component.isEmpty()) {
            joined = appendingPathComponent(joined, component);
        }
    }
    return normalizedPath(joined);
}

bool isPathStartsWithFolder(const QString& path, const QString& folder) {
    // The length test also keeps at() below in range. The character after the prefix decides:
    // "/a/bc" is not inside "/a/b". For the same reason folder must have no trailing slash.
    if (path.size() <= folder.size() || !path.startsWith(folder)) {
        return false;
    }
    const QChar next = path.at(folder.size());
    return next == u'/' || next == u'\\';
}

std::optional<QString> normalizedPathInside(const QString& folder, const QStringList& components) {
    const QString base = normalizedPath(folder);
    QStringList all{base};
    for (const QString& component : components) {
        // Splitting here turns each ".." within a component into an entry of its own and drops
        // leading slashes. With base "/a/b", "../c" resolves to "/a/c" and is refused, while
        // "x/../y" gives "/a/b/y".
        all.append(QString(component).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts));
    }
    // Resolving ".." is only meaningful against an absolute base.
    if (!base.startsWith(u'/')) {
        return std::nullopt;
    }
    const QString result = normalizedPath(all);
    // The folder itself is accepted. For the root an empty prefix is passed, because the test
    // wants a slash right after the prefix: in "/a" that is the character at 0.
    if (result != base && !isPathStartsWithFolder(result, base == u"/" ? QString() : base)) {
        return std::nullopt;
    }
    return result;
}

} // namespace lv
