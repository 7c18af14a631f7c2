#pragma once

#include <QString>

namespace kestu {

// Renames within the file system without ever replacing what is at `to`, in
// one step where the system allows it. Returns the error text, empty on
// success.
QString rename_no_replace(const QString& from, const QString& to);

#ifndef Q_OS_WIN
namespace detail {
// The ways rename_no_replace falls back when the file system refuses the
// one-step form; exposed so that they can be exercised on any file system.
// For anything but a folder: a hard link under the new name, then the old
// name removed.
QString rename_by_link(const QString& from, const QString& to);
// For a folder: the new name is reserved by creating an empty folder there,
// which the rename then replaces. Anything that lands in the reservation
// meanwhile makes the rename fail rather than be lost.
QString rename_folder_over_reservation(const QString& from, const QString& to);
} // namespace detail
#endif

} // namespace kestu
