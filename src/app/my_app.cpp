/*
 * Wires the subsystems together and takes them through start-up and shutdown. The constructor
 * connects them with callbacks that capture this object and look up its members when called, so
 * each sees the current state. startup() then checks the version and the tools before widgets are
 * built, restores settings before the preset listeners exist, and attaches the saved queue last.
 * Messages from everywhere meet in log() and debug(), and shutdown() stops the runner before
 * anything is written out.
 */
#include "app/my_app.h"

#include <QDir>

#include "base/dialogs.h"
#include "base/widget_updates.h"
#include "maintenance/suffix_cleanup.h"
#include "media/probe.h"
#include "online/updater.h"
#include "online/usage_report.h"
#include "online/version_check.h"
#include "queue/queue_store.h"

namespace kestu {

namespace {
AppEnvironment with_defaults(AppEnvironment env)
{
    // Settled before the environment is stored, because the facts and the AI engine installer both
    // copy the address from there.
    if (env.vendor_base_url.isEmpty())
        env.vendor_base_url = VENDOR_BASE_URL;
    return env;
}

AppInfo info_of(const AppEnvironment& env)
{
    AppInfo info;
    info.base_dir = env.base_dir;
    info.start_dir = env.start_dir;
    info.vendor_base_url = env.vendor_base_url;
    info.platform = env.platform;
    info.tools = get_ffmpeg_paths(env.base_dir, env.platform);
    // Holds until check_version() has an answer.
    info.latest_version = OFFLINE_VERSION_TEXT;
    return info;
}
} // namespace

// Members are initialised in the order the class declares them: the environment comes before the
// facts derived from it, and those before the subsystems that take tool paths. The shell must be
// able to hand out its updates() already here, before attach() is called.
MyApp::MyApp(AppShell& shell, AppEnvironment env)
    : m_shell(shell), m_updates(shell.updates()), m_env(with_defaults(std::move(env))),
      m_info(info_of(m_env)), m_settings(m_env.platform),
      m_ai_engine({m_env.start_dir, m_env.platform, m_env.vendor_base_url,
                   m_env.ai_engine_archive_sha256, m_env.ai_engine_archive_max_bytes}),
      m_capability(m_info.tools.ffmpeg_path),
      m_adds(
          m_queue, m_settings, m_info.tools.ffprobe_path,
          [this](const QString& line) { log(line); }, [this](const QString& line) { debug(line); })
{
    // Stays empty when remembering is off, and also when no per-user path can be found.
    QString prefs_path;
    if (m_env.remember_settings)
        prefs_path = m_env.prefs_path.isEmpty()
                         ? user_prefs_path(m_env.platform).value_or(QString())
                         : m_env.prefs_path;
    m_prefs = std::make_unique<UserPrefs>(prefs_path);
    RunnerSetup setup;
    setup.tools = m_info.tools;
    setup.debug = [this](const QString& line) { debug(line); };
    // Asked while the queue runs, not now: an add may begin or end at any time in between.
    setup.adding = [this] { return m_adds.adding(); };
    setup.av1_encoder = [this] { return m_capability.av1_encoder(); };
    setup.ai_engine = [this](const QString& engine) {
        return m_ai_engine.installed_binary(engine);
    };
    // Without the warning the callback stays unset, so a front end with no window is never made to
    // wait for an answer.
    if (m_env.warn_about_ai_engine)
        setup.ai_engine_missing = [this] {
            m_updates.show_warning_and_wait(AI_ENGINE_MISSING_TITLE, AI_ENGINE_MISSING_TEXT);
        };
    m_runner = std::make_unique<QueueRunner>(m_queue, m_settings, m_updates, std::move(setup));
    // Passed as a function, so the shell is asked for its dialogs at each use and not during
    // construction.
    m_run = std::make_unique<RunCommands>(*m_runner, [this]() -> Dialogs& { return dialogs(); });
    m_details = std::make_unique<ItemDetails>(
        ItemDetails::Parts{m_settings, m_info.tools, m_ai_engine, m_capability, *m_runner,
                           [this](const QString& line) { debug(line); }});
}

MyApp::~MyApp()
{
    // Runs while every member still exists; the members are destroyed only after this body ends.
    shutdown();
}

WidgetUpdates& MyApp::updates()
{
    return m_updates;
}

Dialogs& MyApp::dialogs()
{
    return m_shell.dialogs();
}

AppParts MyApp::parts()
{
    AppCommands commands;
    commands.download_ai_engine = [this] { download_ai_engine(); };
    commands.run_updater = [this] { run_updater(); };
    commands.run_manual_cleanup = [this] { run_manual_cleanup(); };
    commands.reset_settings_to_defaults = [this] { reset_settings_to_defaults(); };
    return AppParts{m_info,
                    m_settings,
                    m_queue,
                    *m_run,
                    m_adds,
                    *m_details,
                    *m_prefs,
                    m_capability,
                    std::move(commands),
                    [this](const QString& line) { log(line); },
                    [this](const QString& line) { debug(line); }};
}

void MyApp::log(const QString& message)
{
    updates().log(message);
}

void MyApp::debug(const QString& message)
{
    // Standard output and the pane are independent: with the first switched off, a line issued
    // before the pane exists goes nowhere. The flag is atomic because worker threads read it while
    // the UI thread sets it.
    if (m_env.debug_to_stdout)
        write_stdout_line(message);
    // Lines issued before the pane exists stay on standard output only.
    if (m_debug_pane_ready.load())
        updates().debug(message);
}

void MyApp::startup()
{
    m_shell.attach(parts());
    m_shell.set_window_title(WINDOW_TITLE);
    check_version();
    m_info.version = load_version(m_env.base_dir);
    m_shell.set_window_icon();

    // Throws when ffprobe is unusable, which ends start-up before any widget is created.
    check_ffprobe();

    m_shell.apply_startup_theme();
    if (!m_info.offline)
        ping_usage(m_env.vendor_base_url, APP_NAME, m_info.version, m_info.offline);

    m_shell.create_widgets();
    // Set only after create_widgets() returns, since from here on debug() sends lines to the pane.
    m_debug_pane_ready = true;
    if (m_env.remember_settings)
        restore_remembered_settings();
    m_shell.register_preset_listeners();
    if (m_env.report_encoders_at_startup)
        check_encoder_support();
    if (m_env.keep_queue)
        keep_queue();
}

void MyApp::check_version()
{
    m_info.offline = false;
    m_info.latest_version = OFFLINE_VERSION_TEXT;
    // Offline by choice: no request is made and no reason is recorded, because nothing failed.
    if (!m_env.contact_vendor) {
        m_info.offline = true;
        return;
    }
    QString failure;
    if (const std::optional<QString> latest =
            fetch_latest_version(m_env.vendor_base_url, m_env.platform, &failure)) {
        m_info.latest_version = *latest;
    } else {
        m_info.offline = true;
        m_info.offline_reason = failure;
        debug(QStringLiteral("🌐 Offline mode enabled: %1").arg(failure));
    }
}

void MyApp::restore_remembered_settings()
{
    // Before the preset notifications exist: putting a profile back must not
    // apply it over the values kept with it.
    for (const QString& refused : restore_settings(m_settings, *m_prefs))
        debug(QStringLiteral("⚠️ A remembered setting was left out: %1").arg(refused));
    // A store that is not persistent but names no problem passes silently; only a failure is worth
    // a line.
    if (!m_prefs->persistent() && !m_prefs->problem().isEmpty())
        debug(QStringLiteral("⚠️ Settings will not be remembered: %1").arg(m_prefs->problem()));
    remember_settings(m_settings, *m_prefs);
    m_prefs->on_write_problem([this](const QString& problem) {
        log(QStringLiteral("⚠️ Settings cannot be remembered: %1; the last ones kept stay.")
                .arg(problem));
    });
}

void MyApp::keep_queue()
{
    QString path = m_env.saved_queue_path;
    // An explicit path wins. Without one and without a configuration folder, keep_in() is never
    // called and the queue lasts only as long as the program.
    if (path.isEmpty()) {
        const std::optional<QString> folder = get_config_dir(m_env.platform);
        if (!folder) {
            debug(QStringLiteral("The queue will not be kept: no per-user configuration folder."));
            return;
        }
        path = QDir(*folder).filePath(SAVED_QUEUE_FILE);
    }
    m_adds.keep_in(path, m_env.queue_save_delay);
}

void MyApp::reset_settings_to_defaults()
{
    // Built for the same platform, so defaults that depend on it come out as they would on a fresh
    // start.
    EncodeSettings fresh(m_env.platform);
    std::vector<SettingBase*> all = m_settings.all();
    // Held, so that no profile or hardware target is applied over the
    // defaults half way; whatever shows the settings catches up afterwards.
    for (SettingBase* setting : all)
        setting->hold_notifications(true);
    for (SettingBase* setting : all) {
        // Matched by name; a setting without a counterpart keeps its value.
        if (const SettingBase* start = fresh.find(setting->name()))
            setting->set_variant(start->variant());
    }
    // Released only once all values are in place, so a listener woken by the first release already
    // reads defaults everywhere.
    for (SettingBase* setting : all)
        setting->hold_notifications(false);
    // Comes last, so that whatever the released notifications write to this group is removed too.
    m_prefs->remove(PREF_SETTINGS_GROUP);
}

void MyApp::download_ai_engine()
{
    m_ai_engine.download(
        stored_text(m_settings.upscale_ai_engine.get()), dialogs(),
        [this](const QString& line) { log(line); }, [this](const QString& line) { debug(line); });
}

void MyApp::run_updater()
{
    // The qualifier picks the free function; the bare name would find this method and call it with
    // the wrong arguments.
    kestu::run_updater(m_info.start_dir, m_info.platform, dialogs());
}

void MyApp::run_manual_cleanup()
{
    kestu::run_manual_cleanup(
        m_settings, dialogs(), [this](const QString& line) { log(line); },
        [this](const QString& line) { debug(line); });
}

void MyApp::check_encoder_support()
{
    // The long lists are for the Debug Log only: a window started from a
    // terminal does not fill it with them.
    m_capability.report(platform(), updates(), [this](const QString& line) {
        // Lines starting with this mark go straight to the pane, past the standard output that
        // debug() would also write. Before the pane exists they take the ordinary way, as
        // otherwise they would be lost.
        if (line.startsWith(QStringLiteral("📋")) && m_debug_pane_ready.load()
            && m_env.debug_to_stdout)
            updates().debug(line);
        else
            debug(line);
    });
}

void MyApp::shutdown()
{
    // First, because its worker still uses the settings and the queue; what is written next then
    // includes the state the stopped run left behind.
    m_runner->shutdown();
    m_prefs->sync();
    m_adds.flush();
    // Nothing is shown any more: later writes (the objects' own last ones)
    // say nothing.
    m_prefs->on_write_problem({});
    m_adds.stop_reporting();
}

void MyApp::check_ffprobe() const
{
    if (!is_executable_file(ffprobe_path(), m_env.platform))
        throw FatalStartupError(
            QStringLiteral("ffprobe not found or not executable: %1").arg(ffprobe_path()));
}

} // namespace kestu
