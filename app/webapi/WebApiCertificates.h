#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace lv {

// The server's TLS material, made on this computer: a certificate authority
// of its own, name-constrained to 127.0.0.1 and localhost, and the server
// certificate it signs. A key built into the program would be every user's
// key; this one never leaves the folder.
struct WebApiTLSMaterial {
    QByteArray chainPEM; // server certificate, then the authority
    QByteArray keyPEM;
    QByteArray serverCertificateDER;
    QByteArray authorityDER;
};

// The material in one folder (mode 0700): "CA.key" and "server.key" (0600),
// "CA.cer" (DER, for the user to trust), "server.pem". Missing or damaged
// files are made again; one that is there but cannot be read fails the
// preparation and nothing is written. The server certificate is renewed
// before it expires.
// Safe from any thread; never on the main thread (key generation is slow).
class WebApiCertificates {
public:
    static constexpr int authorityDays = 3650;
    static constexpr int serverDays = 365;
    static constexpr int renewDaysBefore = 30;

    explicit WebApiCertificates(QString folder);

    // "<application group container>/WebApi".
    static QString defaultFolder();
    QString folder() const { return folder_; }

    // The material, made first where needed; nullopt with the reason when it
    // cannot be read or made.
    std::optional<WebApiTLSMaterial> prepare(QString* error) const;

    // OpenSSL's verification of the server certificate against the system
    // trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured), purpose SSL
    // server, no host name. nullopt when trusted, else the reason; untrusted,
    // when given, tells whether the reason is only that the store holds no
    // issuer for it (the user has not installed the authority yet).
    static std::optional<QString> verifyTrust(const QByteArray& serverCertificateDER,
                                              bool* untrusted = nullptr);

    static QString authorityFileName() { return QStringLiteral("CA.cer"); }

    // OpenSSL without its clean-up at exit: a key still being made on a worker
    // when the program ends must not meet a library already torn down. First,
    // before any other use of OpenSSL.
    static void initializeOpenSSL();

private:
    QString folder_;
};

} // namespace lv
