#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/constants.h"

class QObject;
class QTimer;

namespace kestu {

class EncodeSettings;
class SettingBase;

// The file of what the window remembers for its user (settings, window
// place and size, last folders, the usage report choice): one JSON object
// of groups ("settings", "window", "folders", "privacy"), each an object of
// keys and their values.
inline const QString USER_PREFS_FILE = QStringLiteral("settings.json");

// Keys of the remembered choices.
inline const QString PREF_USAGE_REPORT = QStringLiteral("privacy/usage_report");
inline const QString PREF_WINDOW_GEOMETRY = QStringLiteral("window/geometry");
inline const QString PREF_SETTINGS_GROUP = QStringLiteral("settings");
inline const QString PREF_FOLDERS_GROUP = QStringLiteral("folders");

// The file in the per-user configuration folder; nothing when that folder
// cannot be had.
std::optional<QString> user_prefs_path(Platform platform = CURRENT_PLATFORM);

// What the window remembers between runs. Keys are "group/name". With no
// file (or one that may not be written, such as a link), everything is kept
// in memory for this run only. Any thread: reads and writes take one lock.
// The file is rewritten whole through the safe-write helper, a moment after
// a change (so that a slider's drag makes one write, not one per step), from
// the thread that made the object, and at once by sync().
class UserPrefs {
public:
    // An empty path keeps nothing on disk.
    explicit UserPrefs(const QString& path = {});
    ~UserPrefs();
    UserPrefs(const UserPrefs&) = delete;
    UserPrefs& operator=(const UserPrefs&) = delete;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    // Strings, booleans and numbers.
    void set_value(const QString& key, const QVariant& value);
    // Removes a key, or a whole group with every key below it.
    void remove(const QString& key);
    // Writes pending changes to the file now (on the owning thread; elsewhere
    // they are written by the owning thread a moment later).
    void sync();

    // Whether choices outlive this run; why not, when they do not.
    bool persistent() const { return !m_path.isEmpty(); }
    const QString& problem() const { return m_problem; }
    // Why the last write failed; "" when it did not.
    QString write_error() const;
    // Told why a write failed (the file keeps what it held), once until a
    // write succeeds again; on the thread that writes.
    void on_write_problem(std::function<void(const QString&)> told);

private:
    void changed();
    void write_now();

    mutable std::mutex m_lock;
    QString m_path;
    QVariantMap m_values;
    bool m_dirty = false;
    QString m_problem;
    QString m_write_error;
    std::function<void(const QString&)> m_told;
    // Lives on the owning thread; fires the delayed write.
    std::unique_ptr<QObject> m_owner;
    QTimer* m_timer = nullptr;
};

// The file's text for these values, and the values of a file's text
// (nothing for text that is no JSON object).
QByteArray user_prefs_json(const QVariantMap& values);
std::optional<QVariantMap> user_prefs_from_json(const QByteArray& bytes);

// The settings the window remembers: all but the clip range, which belongs
// to the sample file of the session it was chosen in and would otherwise cut
// every video of a later session without a word.
bool is_remembered_setting(const QString& name);

// Puts remembered values back into the settings; a value the setting does
// not accept (an older version's, a hand-edited file's) is left out and
// named in the returned lines.
QStringList restore_settings(EncodeSettings& settings, const UserPrefs& prefs);
// Keeps every later change of a remembered setting in the prefs.
void remember_settings(EncodeSettings& settings, UserPrefs& prefs);

// Whether the usage report may be sent, as the user last chose (on unless
// turned off), read straight from the file.
bool usage_report_enabled(const QString& prefs_path);

} // namespace kestu
