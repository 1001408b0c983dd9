#pragma once
// The credential store: secrets live in the operating system's keychain (the macOS Keychain,
// the Secret Service elsewhere), never in a file of ours. Blocking calls; any thread.

#include <QString>

#include <optional>

namespace platform::credentials {

// True when a keychain answered at build time and run time is plausible.
bool available();

// Secrets are filed by `service` (the application's name) and `key`.

// The secret stored under `key`, no value when absent or when no keychain answers.
std::optional<QString> read(const QString& service, const QString& key);

// Stores the secret; on failure returns the reason (no keychain, refused), else no value.
std::optional<QString> write(const QString& service, const QString& key, const QString& secret);

// Removes the secret; no value on success or when it was absent, else the reason.
std::optional<QString> remove(const QString& service, const QString& key);

} // namespace platform::credentials
