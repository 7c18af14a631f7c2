#pragma once

#include <QString>

#include <optional>

namespace kestu {

// What makes a file the same file whatever name leads to it: its device and
// inode, and, to tell whether it is still the same content, its size and
// modification time.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified_ns = 0;

    // The same file (device and inode), whatever its content.
    bool same_file(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
    // The same file with the same size and time.
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what path leads to (links followed); nothing when there is
// nothing (or it cannot be looked at).
std::optional<FileIdentity> identity_of(const QString& path);

// Where a name lives: the identity of its folder (reached through any link
// or mount) and the name in it. Two paths with the same place name the same
// file, whether it exists yet or not. Nothing when the folder does not exist.
struct FilePlace {
    unsigned long long folder_device = 0;
    unsigned long long folder_inode = 0;
    QString name;
    bool operator==(const FilePlace&) const = default;
};

std::optional<FilePlace> place_of(const QString& path);

// Whether the two paths are the same file: the same place, or, when the
// first exists, the same device and inode (another name of it, a hard link).
bool same_file_or_place(const QString& a, const QString& b);

} // namespace kestu
