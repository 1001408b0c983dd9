#pragma once
// Detached Ed25519 signatures: the update check runs a downloaded install script only when it
// carries a good signature from the key built into this program.

#include <QByteArray>

#include <optional>

namespace tilo::signature {

// The public key that signs published install scripts (32 bytes), from the build setting
// TLV_UPDATE_PUBLIC_KEY (64 hexadecimal digits); empty when the setting is not such a key.
QByteArray update_public_key();

// A published signature file's 64 bytes: raw, or as base64 text (surrounding blanks and line
// ends allowed). No value for anything else.
std::optional<QByteArray> decode(const QByteArray& file);

// True only when `signature` (64 bytes) is a valid Ed25519 signature of `message` by
// `public_key` (32 bytes); every malformed input is simply false.
bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& public_key);

} // namespace tilo::signature
