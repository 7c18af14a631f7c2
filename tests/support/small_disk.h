#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace kestu::test {

// A tmpfs mounted over a folder for the life of the object, to give a test a
// file system of its own: a tiny one that fills, a read-only one, one that
// all users may write in. Only root may mount, so tests that need one skip
// elsewhere, saying why (error()).
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, const char* options, unsigned long flags = 0);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Why there is no mount; empty when there is one.
    const std::string& error() const { return m_error; }
    const QString& folder() const { return m_path; }
    // Takes every byte left with a file of its own (".filler"), so that the
    // next write of any size meets a full disk. False when it cannot.
    bool fill() const;

private:
    QString m_path;
    QByteArray m_folder;
    std::string m_error;
};

// The text of a file, or "(unreadable)".
QByteArray content_of(const QString& path);

} // namespace kestu::test
