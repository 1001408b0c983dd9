/*
 * Checks Ed25519 signatures with OpenSSL against a public key built in as hexadecimal text,
 * accepting signature files as raw bytes or base64. All three functions turn bad input into an
 * empty, missing or false result instead of an error.
 */
#include "tilo/signature.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace tilo::signature {

QByteArray update_public_key() {
    const QByteArray hex = QByteArray(TLV_UPDATE_PUBLIC_KEY).trimmed();
    // A wrong length or any non-hex character gives an empty key, which verify then rejects
    // through its 32-byte check.
    if (hex.size() != 64)
        return {};
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return QByteArray::fromHex(hex);
}

std::optional<QByteArray> decode(const QByteArray& file) {
    // Exactly 64 bytes are taken as the raw signature unchanged; base64 text of 64 bytes is 88
    // characters, so it takes the decoding path.
    if (file.size() == 64)
        return file;
    const auto r =
        QByteArray::fromBase64Encoding(file.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != 64)
        return std::nullopt;
    return r.decoded;
}

bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& public_key) {
    if (signature.size() != 64 || public_key.size() != 32)
        return false;
    // The key and context are freed by their unique_ptr deleters on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.constData()),
                                    size_t(public_key.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Only a result of exactly 1 counts as success, since OpenSSL reports errors with 0 or
    // negative values.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the message itself in one pass (no separate digest).
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace tilo::signature
