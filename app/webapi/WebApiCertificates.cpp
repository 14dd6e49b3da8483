/*
 * Makes and keeps the RSA keys and certificates that a TLS server on localhost needs, and checks
 * whether the system trusts the result. prepare() takes a process-wide lock, reads the authority
 * from the folder or makes one, then does the same for the server certificate it signs, and
 * returns the material in memory. The order matters: a new authority forces a new server
 * certificate. The helpers hold OpenSSL objects in owning pointers, convert them to and from bytes
 * and replace files whole. verifyTrust() stands apart and uses neither the folder nor the lock.
 */
#include "app/webapi/WebApiCertificates.h"

#include "app/util/AppLog.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <mutex>

namespace lv {

namespace {

// The free function is a template argument, so the deleter holds no state. It must return void:
// BIO_free_all fits, while BIO_free, which returns int, would not.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

const char* const authorityKeyFile = "CA.key";
const char* const serverKeyFile = "server.key";
const char* const serverCertFile = "server.pem";

// One lock for the process, not one per object: two objects on the same folder could otherwise
// each make an authority and leave the key of one beside the certificate of the other.
std::mutex& materialMutex() {
    static std::mutex m;
    return m;
}

// Takes the oldest error in this thread's OpenSSL queue and drops the rest, so that a later
// failure does not report them. With an empty queue the text is what alone.
QString openSSLError(const char* what) {
    QString text = QString::fromUtf8(what);
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QStringLiteral(": ") + QString::fromUtf8(buffer);
    }
    ERR_clear_error();
    return text;
}

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer; the QByteArray copies it, so the bytes outlive
    // the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray keyPEM(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no password: the key is written in clear, and the modes of the file and its
    // folder are what guard it.
    PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioBytes(bio.get());
}

QByteArray certPEM(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioBytes(bio.get());
}

QByteArray certDER(X509* cert) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer and hands it over, so it goes back through
    // OPENSSL_free once copied.
    const int size = i2d_X509(cert, &out);
    if (size <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return bytes;
}

// Null when the bytes hold no readable key. The BIO reads pem in place without copying, so pem
// must stay alive until the parse is over.
PKey readKey(const QByteArray& pem) {
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return PKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert readCertPEM(const QByteArray& pem) {
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Cert readCertDER(const QByteArray& der) {
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Builds one extension from its text form and appends it. The context carries both certificates
// because some values are computed: "hash" comes from the public key of cert, "keyid" from the
// issuer's subject key identifier.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is still ours to free whether or not it was added.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A new certificate for key, signed by issuerKey (itself when issuer is null).
Cert makeCertificate(EVP_PKEY* key, const char* commonName, int days, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority) {
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which is needed for extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return {};
    // 127 random bits fit in 16 bytes with the sign bit clear, so the serial is not negative.
    // Being random, it keeps remade certificates of the same issuer name apart without a stored
    // counter.
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        return {};
    // Starts an hour back, so that a clock slightly behind does not find the certificate not yet
    // valid. The end counts from now: 365 days give 365 * 86400 = 31,536,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400);
    // The key must be in place before the extensions, since the subject key identifier is a hash
    // of it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Lorvane"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    bool ok = addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    if (authority) {
        ok = ok &&
             addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
             addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             addExtension(cert.get(), issuerCert, NID_name_constraints,
                          "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost");
    } else {
        // The names in the last extension must stay inside the authority's constraints above: a
        // host added here alone would fail verification under its own authority.
        ok = ok && addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid") &&
             addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert.get(), issuerCert, NID_key_usage,
                          "critical,digitalSignature,keyEncipherment") &&
             addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign returns the signature's size, so zero or less means failure.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return {};
    return cert;
}

// QSaveFile writes to a temporary file and commit() renames it over path, so a failure part way
// leaves the earlier file whole. A key and its certificate are still two separate replacements.
bool writeFile(const QString& path, const QByteArray& bytes, bool secret, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Set before the first byte is written, so that a key does not first land under a wider mode:
    // 0600 for a secret, 0644 otherwise.
    file.setPermissions(secret ? QFile::ReadOwner | QFile::WriteOwner
                               : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// A private key is readable by its owner alone. One found open to others is
// closed; one that cannot be (a link, someone else's file) is not used, and a
// new key takes its place. False for such a key; true when it is private or absent.
bool makeKeyPrivate(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a named
    // pipe at that path.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return true;
    struct stat st {};
    // The checks and fchmod go through the descriptor, so they concern the very file that was
    // opened. The mode is changed last, on a regular file of this user only: a key found at 0644
    // is set to 0600 and kept.
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                    ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        // Removed, so that the new key is written as a file of ours, not through a link.
        AppLog::error(QStringLiteral("[WebApi] A key that cannot be made private is replaced: ") + path);
        ::unlink(name.constData());
    }
    return ok;
}

// A file's bytes: none when it is missing, an error when it is there but cannot
// be read (the authority the user trusts must not be made again over it).
struct FileRead {
    // At most one of the two is set; both empty means there is no such file. An empty file gives
    // empty bytes, which later fail to parse.
    std::optional<QByteArray> bytes;
    std::optional<QString> error;
};

FileRead readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return {};
        return {std::nullopt,
                QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt,
                QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()};
    return {std::move(bytes), std::nullopt};
}

// A key made private first, and its certificate; false with the reason when
// either is there but cannot be read.
bool readKeyAndCertificate(const QString& keyPath, const QString& certPath, std::optional<QByteArray>& key,
                           std::optional<QByteArray>& cert, QString& why) {
    // A key that makeKeyPrivate() turned down counts as missing, so the caller makes a new pair.
    FileRead keyRead = makeKeyPrivate(keyPath) ? readFile(keyPath) : FileRead{};
    FileRead certRead = readFile(certPath);
    for (const FileRead* read : {&keyRead, &certRead})
        if (read->error) {
            why = *read->error;
            return false;
        }
    key = std::move(keyRead.bytes);
    cert = std::move(certRead.bytes);
    return true;
}

// True when that many days or fewer are left, or when the date cannot be compared. With days = 30,
// 30 days and 1 second left is false, exactly 30 days is true, and a date already past gives
// negative values and is true.
bool expiresWithin(X509* cert, int days) {
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    int leftDays = 0;
    int leftSeconds = 0;
    if (ASN1_TIME_diff(&leftDays, &leftSeconds, nullptr, notAfter) != 1)
        return true;
    return leftDays < days || (leftDays == days && leftSeconds <= 0);
}

} // namespace

WebApiCertificates::WebApiCertificates(QString folder) : folder_(std::move(folder)) {}

void WebApiCertificates::initializeOpenSSL() {
    // The static runs the calls once, and concurrent callers wait for it. OpenSSL registers its
    // exit handler during its first initialization, so the flag would come too late after another
    // call had triggered that.
    static const bool done =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 &&
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

QString WebApiCertificates::defaultFolder() {
    return AppGroupContainer::containerDir() + QStringLiteral("/WebApi");
}

std::optional<WebApiTLSMaterial> WebApiCertificates::prepare(QString* error) const {
    // Held through reading, key generation and writing, so a second caller waits and then finds
    // the finished files.
    std::lock_guard lock(materialMutex());
    QString ignored;
    QString& why = error ? *error : ignored;
    // mkpath also succeeds on a folder that already exists, whatever its mode, so the mode is set
    // on each call.
    if (!QDir().mkpath(folder_) || ::chmod(QFile::encodeName(folder_).constData(), 0700) != 0) {
        why = QStringLiteral("cannot make the folder ") + folder_;
        return std::nullopt;
    }
    const QDir dir(folder_);

    // The authority: read it, or make a new one when it is missing or unreadable.
    PKey caKey;
    Cert caCert;
    const QString caKeyPath = dir.filePath(QString::fromLatin1(authorityKeyFile));
    std::optional<QByteArray> caKeyBytes, caCertBytes;
    if (!readKeyAndCertificate(caKeyPath, dir.filePath(authorityFileName()), caKeyBytes, caCertBytes, why))
        return std::nullopt;
    // Both files are needed. A run cut off between writing CA.key and CA.cer can leave a new key
    // beside an old certificate; X509_check_private_key finds that here and the pair is made
    // again.
    if (caKeyBytes && caCertBytes) {
        caKey = readKey(*caKeyBytes);
        caCert = readCertDER(*caCertBytes);
        if (!caKey || !caCert || X509_check_private_key(caCert.get(), caKey.get()) != 1 ||
            expiresWithin(caCert.get(), renewDaysBefore)) {
            if (!caKey || !caCert)
                AppLog::error(QStringLiteral("[WebApi] Failed to parse cert"));
            // Dropped together, because the test of caKey alone decides below.
            caKey.reset();
            caCert.reset();
        }
        // A failed parse leaves entries in the queue, which openSSLError() would give as the cause
        // of a later failure.
        ERR_clear_error();
    }
    bool newAuthority = false;
    if (!caKey) {
        caKey.reset(EVP_RSA_gen(2048));
        if (caKey)
            caCert = makeCertificate(caKey.get(), "Lorvane Local Authority", authorityDays, nullptr, nullptr,
                                     true);
        if (!caKey || !caCert) {
            why = openSSLError("cannot make the certificate authority");
            return std::nullopt;
        }
        if (!writeFile(dir.filePath(QString::fromLatin1(authorityKeyFile)), keyPEM(caKey.get()), true,
                       &why) ||
            !writeFile(dir.filePath(authorityFileName()), certDER(caCert.get()), false, &why))
            return std::nullopt;
        newAuthority = true;
    }

    // The server certificate: renewed when missing, unreadable, not of this
    // authority, or about to expire.
    PKey key;
    Cert cert;
    // A new authority has signed nothing yet, so the old server files are not read; key stays null
    // and a new pair is made below.
    if (!newAuthority) {
        const QString keyPath = dir.filePath(QString::fromLatin1(serverKeyFile));
        std::optional<QByteArray> keyBytes, certBytes;
        if (!readKeyAndCertificate(keyPath, dir.filePath(QString::fromLatin1(serverCertFile)), keyBytes, certBytes,
                                   why))
            return std::nullopt;
        if (keyBytes && certBytes) {
            key = readKey(*keyBytes);
            cert = readCertPEM(*certBytes);
            if (!key || !cert)
                AppLog::error(QStringLiteral("[WebApi] Failed to parse cert"));
            // X509_verify checks just the signature against the authority's key; the date is left
            // to expiresWithin(). With 365 days of life and 30 in hand, a certificate is replaced
            // by the first call from day 335 on.
            if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1 ||
                X509_verify(cert.get(), caKey.get()) != 1 || expiresWithin(cert.get(), renewDaysBefore)) {
                key.reset();
                cert.reset();
            }
            ERR_clear_error();
        }
    }
    if (!key) {
        key.reset(EVP_RSA_gen(2048));
        if (key)
            cert = makeCertificate(key.get(), "localhost", serverDays, caCert.get(), caKey.get(), false);
        if (!key || !cert) {
            why = openSSLError("cannot make the server certificate");
            return std::nullopt;
        }
        if (!writeFile(dir.filePath(QString::fromLatin1(serverKeyFile)), keyPEM(key.get()), true, &why) ||
            !writeFile(dir.filePath(QString::fromLatin1(serverCertFile)), certPEM(cert.get()), false, &why))
            return std::nullopt;
    }

    WebApiTLSMaterial material;
    // TLS sends the chain starting with the server's own certificate, so the order of the two
    // matters.
    material.chainPEM = certPEM(cert.get()) + certPEM(caCert.get());
    material.keyPEM = keyPEM(key.get());
    material.serverCertificateDER = certDER(cert.get());
    material.authorityDER = certDER(caCert.get());
    return material;
}

std::optional<QString> WebApiCertificates::verifyTrust(const QByteArray& serverCertificateDER,
                                                       bool* untrusted) {
    // Cleared first, so that an unreadable certificate or a failed set-up is not taken for a
    // missing issuer.
    if (untrusted)
        *untrusted = false;
    const Cert cert = readCertDER(serverCertificateDER);
    if (!cert)
        return QStringLiteral("the certificate cannot be read");
    // Locals are destroyed in reverse order, so the context goes before the store and the
    // certificate it points to.
    Store store(X509_STORE_new());
    StoreCtx ctx(X509_STORE_CTX_new());
    // The last argument is null: no further certificates are supplied, so the issuer has to come
    // from the system store.
    if (!store || !ctx || X509_STORE_set_default_paths(store.get()) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) {
        return openSSLError("cannot set up the verification");
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    const int result = X509_verify_cert(ctx.get());
    ERR_clear_error();
    if (result == 1)
        return std::nullopt;
    // The reason is kept in the context, not in the error queue, so clearing the queue above does
    // not lose it.
    const int code = X509_STORE_CTX_get_error(ctx.get());
    // These codes mean that no trusted issuer was found. Another reason, such as an expired
    // certificate, leaves untrusted false, since installing the authority would not cure it.
    if (untrusted) {
        *untrusted = code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                     code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                     code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                     code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    }
    return QString::fromUtf8(X509_verify_cert_error_string(code));
}

} // namespace lv
