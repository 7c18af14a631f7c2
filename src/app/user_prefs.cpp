/*
 * Keeps the user's choices in a map in memory and mirrors it to a JSON file. The constructor loads
 * the file; set_value() and remove() alter the map, mark it dirty and go through changed(), which
 * starts a timer that ends in write_now(). The lock guards the map, the dirty mark and the write
 * error, and is let go before the file is written or a callback is called. The free functions at
 * the end tie the encode settings to this store under the "settings" group.
 */
#include "app/user_prefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "base/paths.h"
#include "base/safe_open.h"
#include "base/safe_write.h"
#include "base/setting_text.h"
#include "base/settings.h"

namespace kestu {

std::optional<QString> user_prefs_path(Platform platform)
{
    const std::optional<QString> folder = get_config_dir(platform);
    if (!folder)
        return std::nullopt;
    return QDir(*folder).filePath(USER_PREFS_FILE);
}

namespace {
// How long a change waits for others before the file is written.
constexpr int WRITE_DELAY_MS = 250;
// Far more than every setting and remembered folder take.
constexpr qint64 MOST_PREFS_BYTES = 4 * 1024 * 1024;

std::pair<QString, QString> split_key(const QString& key)
{
    // Only the first slash splits: "window/geometry" gives "window" and "geometry", "a/b/c" gives
    // "a" and "b/c", and a key without a slash has an empty group.
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return {QString(), key};
    return {key.left(slash), key.mid(slash + 1)};
}
} // namespace

QByteArray user_prefs_json(const QVariantMap& values)
{
    QJsonObject root;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const auto [group, name] = split_key(it.key());
        const QJsonValue value = QJsonValue::fromVariant(it.value());
        if (group.isEmpty()) {
            root.insert(name, value);
            continue;
        }
        // value() hands out a copy of the group, so the enlarged copy has to be put back into the
        // root below; a group not met yet starts as an empty object.
        QJsonObject members = root.value(group).toObject();
        members.insert(name, value);
        root.insert(group, members);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QVariantMap> user_prefs_from_json(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Text that parses but holds an array at the top is turned down as well, since there would be
    // no keys to read.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QVariantMap values;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Plain members of the root keep their bare name as key, the counterpart of the empty
        // group in user_prefs_json().
        if (!it.value().isObject()) {
            values.insert(it.key(), it.value().toVariant());
            continue;
        }
        const QJsonObject members = it.value().toObject();
        for (auto member = members.begin(); member != members.end(); ++member) {
            // Nothing nests deeper; what does is no choice of ours.
            if (!member.value().isObject() && !member.value().isArray())
                values.insert(it.key() + u'/' + member.key(), member.value().toVariant());
        }
    }
    return values;
}

UserPrefs::UserPrefs(const QString& path)
{
    if (path.isEmpty())
        return;
    // A link or a device planted at the path is refused here, as by every
    // other write.
    m_problem = write_target_problem(path);
    if (!m_problem.isEmpty())
        return;
    // Set only once the target has passed the check: an empty m_path is what makes changed() and
    // write_now() leave the disk alone.
    m_path = path;
    // An unreadable or spoilt file is replaced by the next change.
    if (const FileRead read = read_regular_file(path, MOST_PREFS_BYTES, Links::Refused);
        read.bytes) {
        if (std::optional<QVariantMap> values = user_prefs_from_json(*read.bytes))
            m_values = std::move(*values);
    }
    // Timers need an application's event loop; without one m_timer stays null and changed() writes
    // straight away.
    if (QCoreApplication::instance()) {
        m_owner = std::make_unique<QObject>();
        // A child of m_owner, so it is deleted with it and needs no deletion of its own.
        m_timer = new QTimer(m_owner.get());
        m_timer->setSingleShot(true);
        m_timer->setInterval(WRITE_DELAY_MS);
        QObject::connect(m_timer, &QTimer::timeout, m_owner.get(), [this] { write_now(); });
    }
}

UserPrefs::~UserPrefs()
{
    sync();
}

QVariant UserPrefs::value(const QString& key, const QVariant& fallback) const
{
    const std::lock_guard guard(m_lock);
    return m_values.value(key, fallback);
}

void UserPrefs::set_value(const QString& key, const QVariant& value)
{
    {
        // The inner block ends the lock before changed(), which may call write_now() on this
        // thread; that takes the same mutex, and a std::mutex cannot be locked twice by one
        // thread.
        const std::lock_guard guard(m_lock);
        // contains() tells a missing key from one kept with an invalid value; value() alone gives
        // the same answer for both.
        if (m_values.contains(key) && m_values.value(key) == value)
            return;
        m_values.insert(key, value);
        m_dirty = true;
    }
    changed();
}

void UserPrefs::remove(const QString& key)
{
    {
        const std::lock_guard guard(m_lock);
        // The slash keeps neighbours apart: removing "folders" takes "folders/last" with it but
        // leaves "folders2/last".
        const QString prefix = key + u'/';
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (it.key() == key || it.key().startsWith(prefix)) {
                it = m_values.erase(it);
                m_dirty = true;
            } else {
                ++it;
            }
        }
    }
    changed();
}

void UserPrefs::changed()
{
    if (m_path.isEmpty())
        return;
    // Starting a running single-shot timer begins its delay anew, so changes at 0 ms and 200 ms
    // lead to one write at about 450 ms.
    if (!m_timer) {
        write_now();
        return;
    }
    // The timer belongs to the owning thread: started there.
    if (QThread::currentThread() == m_owner->thread())
        m_timer->start();
    else
        QMetaObject::invokeMethod(
            m_owner.get(), [timer = m_timer] { timer->start(); }, Qt::QueuedConnection);
}

void UserPrefs::sync()
{
    // A QTimer may only be stopped from its own thread, so a call from elsewhere leaves the write
    // to the timer already started.
    if (m_owner && QThread::currentThread() != m_owner->thread())
        return;
    if (m_timer)
        m_timer->stop();
    write_now();
}

void UserPrefs::write_now()
{
    QByteArray text;
    {
        const std::lock_guard guard(m_lock);
        if (!m_dirty || m_path.isEmpty())
            return;
        // Cleared under the same lock that takes the text: a change made while the file is being
        // written sets it again and is not lost.
        m_dirty = false;
        text = user_prefs_json(m_values);
    }
    // Written without the lock, so readers on other threads need not wait for the disk.
    const QString error = write_file_safely(m_path, text);
    std::function<void(const QString&)> told;
    {
        const std::lock_guard guard(m_lock);
        // Only the first of a row of failures is told. A success stores an empty error below,
        // which makes the next failure news again.
        if (!error.isEmpty() && m_write_error.isEmpty())
            told = m_told;
        m_write_error = error;
        if (!error.isEmpty())
            m_dirty = true; // tried again with the next change
    }
    // Called after the lock is released, so the receiver may itself ask for write_error() or set a
    // value.
    if (told)
        told(error);
}

void UserPrefs::on_write_problem(std::function<void(const QString&)> told)
{
    const std::lock_guard guard(m_lock);
    m_told = std::move(told);
}

QString UserPrefs::write_error() const
{
    const std::lock_guard guard(m_lock);
    return m_write_error;
}

bool is_remembered_setting(const QString& name)
{
    return !name.startsWith(QLatin1String("clip_"));
}

QStringList restore_settings(EncodeSettings& settings, const UserPrefs& prefs)
{
    QStringList refused;
    // In the settings' order, so that the encoder is back before its speed.
    for (SettingBase* setting : settings.all()) {
        if (!is_remembered_setting(setting->name()))
            continue;
        const QVariant kept = prefs.value(PREF_SETTINGS_GROUP + u'/' + setting->name());
        // Nothing kept under this key: the setting stays at the value it has.
        if (!kept.isValid())
            continue;
        if (const std::optional<QString> error =
                set_setting_from_text(settings, setting->name(), kept.toString()))
            refused << *error;
    }
    return refused;
}

void remember_settings(EncodeSettings& settings, UserPrefs& prefs)
{
    for (SettingBase* setting : settings.all()) {
        if (!is_remembered_setting(setting->name()))
            continue;
        // The listener holds the setting and the prefs by address, so both must still exist
        // whenever the setting changes.
        setting->add_listener([setting, &prefs] {
            prefs.set_value(PREF_SETTINGS_GROUP + u'/' + setting->name(), setting_text(*setting));
        });
    }
}

bool usage_report_enabled(const QString& prefs_path)
{
    const FileRead read = read_regular_file(prefs_path, MOST_PREFS_BYTES, Links::Refused);
    // A file that cannot be read counts as no choice made, as do text that is no JSON object and a
    // missing key further down.
    if (!read.bytes)
        return true;
    const std::optional<QVariantMap> values = user_prefs_from_json(*read.bytes);
    return !values || values->value(PREF_USAGE_REPORT, true).toBool();
}

} // namespace kestu
