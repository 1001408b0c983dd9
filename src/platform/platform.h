#pragma once
// The platform layer: what the application asks of the operating system.
// On macOS these are `open`, the Trash and ~/Library; elsewhere the freedesktop
// equivalents, laid out the same way under HOME.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// "Darwin", "Linux", "Windows" or the kernel's own name, as the system reports it.
QString os_name();
// The computer's network node name.
QString node_name();

QString home_dir();

// Runs the system opener (macOS `open`, elsewhere `xdg-open`) on a path or URL.
// TLV_OPEN_COMMAND replaces the opener, so that tests can record calls.
// With `wait`, returns after the opener has exited. Fails with std::runtime_error when
// the opener cannot be started; an opener that ran and exited non-zero is not a failure of
// the caller's work: the returned text says so, for the caller to log.
[[nodiscard]] std::optional<QString> open(const QString& path_or_url, bool wait);

// Moves a file or folder to the user's Trash; fails with std::runtime_error.
// Returns the entry's path inside the Trash.
QString move_to_trash(const QString& path);

// True when a TCP connection to host:port opens within the time-out.
bool tcp_probe(const QString& host, int port, double timeout_seconds);

} // namespace platform
