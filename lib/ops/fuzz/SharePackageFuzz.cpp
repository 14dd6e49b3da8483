// A share package's two parsers: the zip archive with its checks (the first
// byte 0), or its "lib.json" document (any other first byte, also the bound on
// values of a bounded read, which must agree with the plain one).
#include "lib/ops/SharePackageImport.h"
#include "platform/docdb/BoundedJson.h"
#include "platform/docdb/Value.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] != 0) {
        const auto plain = lv::docdb::Value::fromJSON(bytes);
        bool tooMany = false;
        const auto bounded = lv::docdb::fromBoundedJSON(bytes, data[0], tooMany);
        if (bounded ? bounded != plain : !tooMany && plain)
            std::abort();
        return 0;
    }
    static QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("p.lvsp"));
    QFile file(package);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    file.close();
    const QString folder = dir.filePath(QStringLiteral("unpacked"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QByteArray json;
    bool tooMany = false;
    if (!lv::ops::unpackSharePackage(package, folder, json))
        (void)lv::docdb::fromBoundedJSON(json, lv::ops::maxLibJsonValues, tooMany);
    return 0;
}
