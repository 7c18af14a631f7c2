#include "app/user_prefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QThread>

#include "base/paths.h"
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

UserPrefs::UserPrefs(const QString& path)
{
    if (path.isEmpty())
        return;
    // QSettings replaces its file through a new file beside it; a link or a
    // device planted at the path is refused here, as by every other write.
    m_problem = write_target_problem(path);
    if (!m_problem.isEmpty())
        return;
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    for (const QString& key : m_settings->allKeys())
        m_values.insert(key, m_settings->value(key));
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
        const std::lock_guard guard(m_lock);
        if (m_values.value(key) == value && m_values.contains(key))
            return;
        m_values.insert(key, value);
    }
    write_to_file(key, value);
}

void UserPrefs::remove(const QString& key)
{
    {
        const std::lock_guard guard(m_lock);
        const QString prefix = key + u'/';
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (it.key() == key || it.key().startsWith(prefix))
                it = m_values.erase(it);
            else
                ++it;
        }
    }
    write_to_file(key, std::nullopt);
}

void UserPrefs::write_to_file(const QString& key, const std::optional<QVariant>& value)
{
    if (!m_settings)
        return;
    QSettings* settings = m_settings.get();
    auto write = [settings, key, value] {
        if (value)
            settings->setValue(key, *value);
        else
            settings->remove(key);
    };
    // QSettings is not shared between threads: the file is written from the
    // thread that owns it, in the order the changes were made.
    if (QThread::currentThread() == settings->thread() || !QCoreApplication::instance())
        write();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), write, Qt::QueuedConnection);
}

void UserPrefs::sync()
{
    if (!m_settings || QThread::currentThread() != m_settings->thread())
        return;
    if (write_target_problem(m_settings->fileName()).isEmpty())
        m_settings->sync();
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
        setting->add_listener([setting, &prefs] {
            prefs.set_value(PREF_SETTINGS_GROUP + u'/' + setting->name(), setting_text(*setting));
        });
    }
}

bool usage_report_enabled(const QString& prefs_path)
{
    if (prefs_path.isEmpty() || !QFileInfo(prefs_path).isFile())
        return true;
    const QSettings settings(prefs_path, QSettings::IniFormat);
    return settings.value(PREF_USAGE_REPORT, true).toBool();
}

} // namespace kestu
