#include "app/my_app.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

#include "base/dialogs.h"
#include "base/widget_updates.h"
#include "maintenance/suffix_cleanup.h"
#include "media/probe.h"
#include "online/updater.h"
#include "online/usage_report.h"
#include "online/version_check.h"
#include "queue/folder_add.h"
#include "queue/queue_store.h"

namespace kestu {

void write_stdout_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {
AppEnvironment with_defaults(AppEnvironment env)
{
    if (env.vendor_base_url.isEmpty())
        env.vendor_base_url = VENDOR_BASE_URL;
    return env;
}
} // namespace

MyApp::MyApp(AppShell& shell, AppEnvironment env)
    : m_shell(shell), m_updates(shell.updates()), m_env(with_defaults(std::move(env))),
      m_tools(get_ffmpeg_paths(m_env.base_dir, m_env.platform)), m_settings(m_env.platform),
      m_ai_engine({m_env.start_dir, m_env.platform, m_env.vendor_base_url,
                   m_env.ai_engine_archive_sha256, m_env.ai_engine_archive_max_bytes}),
      m_capability(m_tools.ffmpeg_path)
{
    QString prefs_path;
    if (m_env.remember_settings)
        prefs_path = m_env.prefs_path.isEmpty()
                         ? user_prefs_path(m_env.platform).value_or(QString())
                         : m_env.prefs_path;
    m_prefs = std::make_unique<UserPrefs>(prefs_path);
    RunnerSetup setup;
    setup.tools = m_tools;
    setup.debug = [this](const QString& line) { debug(line); };
    setup.adding = [this] { return adding(); };
    setup.av1_encoder = [this] { return m_capability.av1_encoder(); };
    setup.ai_engine = [this](const QString& engine) {
        return m_ai_engine.installed_binary(engine);
    };
    if (m_env.warn_about_ai_engine)
        setup.ai_engine_missing = [this] {
            m_updates.show_warning_and_wait(AI_ENGINE_MISSING_TITLE, AI_ENGINE_MISSING_TEXT);
        };
    m_runner = std::make_unique<QueueRunner>(m_queue, m_settings, m_updates, std::move(setup));
}

MyApp::~MyApp()
{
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

void MyApp::log(const QString& message)
{
    updates().log(message);
}

void MyApp::debug(const QString& message)
{
    if (m_env.debug_to_stdout)
        write_stdout_line(message);
    // Lines issued before the pane exists stay on standard output only.
    if (m_debug_pane_ready.load())
        updates().debug(message);
}

QueueItemPtr MyApp::add_queue_item(const QString& path, const QString& dest_folder, bool probe_now)
{
    QueueItemPtr item = m_queue.add_file(path, dest_folder);
    const EncodePlan plan = snapshot_plan();
    m_queue.with_item(item, [&](QueueItem& data) { data.plan_info = plan; });
    if (probe_now)
        probe_queue_item(item);
    return item;
}

void MyApp::probe_queue_item(const QueueItemPtr& item)
{
    const QString path =
        m_queue.with_item(item, [](const QueueItem& data) { return data.src_path; });
    auto [info, summary] =
        MediaProbe(ffprobe_path(), [this](const QString& line) { debug(line); }).probe_source(path);
    m_queue.with_item(item, [&](QueueItem& data) {
        data.src_info = std::move(info);
        data.src_details = std::move(summary);
    });
}

void MyApp::startup()
{
    m_shell.attach(*this);
    m_shell.set_window_title(WINDOW_TITLE);

    m_offline = false;
    m_latest_version = OFFLINE_VERSION_TEXT;
    if (m_env.contact_vendor) {
        QString failure;
        if (const std::optional<QString> latest =
                fetch_latest_version(m_env.vendor_base_url, m_env.platform, &failure)) {
            m_latest_version = *latest;
        } else {
            m_offline = true;
            m_offline_reason = failure;
            debug(QStringLiteral("🌐 Offline mode enabled: %1").arg(failure));
        }
    } else {
        m_offline = true;
    }

    m_version = load_version(m_env.base_dir);
    set_window_icon();

    check_ffprobe();

    m_shell.apply_startup_theme();
    if (!m_offline)
        ping_usage(m_env.vendor_base_url, APP_NAME, m_version, m_offline);

    m_shell.create_widgets();
    m_debug_pane_ready = true;
    if (m_env.remember_settings) {
        // Before the preset notifications exist: putting a profile back
        // must not apply it over the values kept with it.
        for (const QString& refused : restore_settings(m_settings, *m_prefs))
            debug(QStringLiteral("⚠️ A remembered setting was left out: %1").arg(refused));
        if (!m_prefs->persistent() && !m_prefs->problem().isEmpty())
            debug(QStringLiteral("⚠️ Settings will not be remembered: %1")
                      .arg(m_prefs->problem()));
        remember_settings(m_settings, *m_prefs);
        m_prefs->on_write_problem([this](const QString& problem) {
            log(QStringLiteral("⚠️ Settings cannot be remembered: %1; the last ones kept stay.")
                    .arg(problem));
        });
    }
    m_shell.register_preset_listeners();
    if (m_env.report_encoders_at_startup)
        check_encoder_support();
    if (m_env.keep_queue)
        open_queue_store();
}

void MyApp::open_queue_store()
{
    QString path = m_env.saved_queue_path;
    if (path.isEmpty()) {
        const std::optional<QString> folder = get_config_dir(m_env.platform);
        if (!folder) {
            debug(QStringLiteral("The queue will not be kept: no per-user configuration folder."));
            return;
        }
        path = QDir(*folder).filePath(SAVED_QUEUE_FILE);
    }
    m_queue_store = std::make_unique<QueueStore>(m_queue, path, m_env.queue_save_delay);
    m_queue_store->on_write_problem([this, path](const QString& problem) {
        log(QStringLiteral(
                "⚠️ The queue cannot be kept in %1: %2; it keeps what it held before.")
                .arg(path, problem));
    });
    const std::size_t count = m_queue_store->load_previous();
    if (const QString problem = m_queue_store->load_problem(); !problem.isEmpty())
        log(QStringLiteral("⚠️ ") + problem);
    m_queue.add_change_listener([store = m_queue_store.get()] { store->changed(); });
    if (count > 0)
        log(QStringLiteral("♻️ %1 unfinished item(s) of the last queue were kept. Menu → "
                           "\"Restore Last Queue\" puts them back.")
                .arg(count));
}

std::size_t MyApp::last_queue_count() const
{
    return m_queue_store ? m_queue_store->previous_count() : 0;
}

void MyApp::restore_last_queue()
{
    std::vector<SavedItem> kept =
        m_queue_store ? m_queue_store->take_previous() : std::vector<SavedItem>{};
    if (kept.empty()) {
        log(QStringLiteral("⚠️ No unfinished items of the last queue to restore."));
        return;
    }
    // Restored as an add is made: in the background, with its progress and
    // Cancel, its file rules, and no source queued twice (two items of one
    // source would only race for the same output).
    AddRequest request;
    request.restore.reserve(kept.size());
    for (SavedItem& saved : kept) {
        QueueItem item;
        item.src_path = std::move(saved.src_path);
        item.dest_folder = std::move(saved.dest_folder);
        item.status = saved.status;
        item.attempts = saved.attempts;
        item.last_error = std::move(saved.last_error);
        item.src_info = std::move(saved.src_info);
        item.plan_info = std::move(saved.plan_info);
        request.restore.push_back(std::move(item));
    }
    request.give_back = [store = m_queue_store.get()](std::vector<QueueItem> items) {
        std::vector<SavedItem> back;
        back.reserve(items.size());
        for (const QueueItem& item : items)
            back.push_back(saved_item_of(item));
        store->give_back(std::move(back));
    };
    adder().add(std::move(request));
}

FolderAdder& MyApp::adder()
{
    if (!m_adder) {
        m_adder = std::make_shared<FolderAdder>(
            m_queue, ffprobe_path(), [this](const QString& line) { log(line); },
            [this](const QString& line) { debug(line); });
        m_adder_seen = m_adder.get();
    }
    return *m_adder;
}

bool MyApp::adding() const
{
    const FolderAdder* adder = m_adder_seen.load();
    return adder && adder->busy();
}

void MyApp::start_queue_thread()
{
    if (!m_runner->running() && m_runner->run_control().paused)
        m_runner->run_control().set_paused(false);
    m_runner->start();
}

void MyApp::soft_stop()
{
    if (m_runner->running() && m_runner->run_control().paused)
        m_runner->toggle_pause();
    m_runner->soft_stop();
}

void MyApp::force_stop()
{
    if (!dialogs().ask_yes_no(QStringLiteral("Force Stop"),
                              QStringLiteral("Are you sure you want to force stop immediately?")))
        return;
    m_runner->force_stop();
    // The stop is in place first, so the worker let go never starts another file.
    m_runner->run_control().set_paused(false);
}

void MyApp::reset_settings_to_defaults()
{
    EncodeSettings fresh(m_env.platform);
    std::vector<SettingBase*> all = m_settings.all();
    // Held, so that no profile or hardware target is applied over the
    // defaults half way; whatever shows the settings catches up afterwards.
    for (SettingBase* setting : all)
        setting->hold_notifications(true);
    for (SettingBase* setting : all) {
        if (const SettingBase* start = fresh.find(setting->name()))
            setting->set_variant(start->variant());
    }
    for (SettingBase* setting : all)
        setting->hold_notifications(false);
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
    kestu::run_updater(start_dir(), platform(), dialogs());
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
        if (line.startsWith(QStringLiteral("📋")) && m_debug_pane_ready.load()
            && m_env.debug_to_stdout)
            updates().debug(line);
        else
            debug(line);
    });
}

bool MyApp::confirm_quit()
{
    if (!queue_running())
        return true;
    return dialogs().ask_yes_no(QStringLiteral("Exit"),
                                QStringLiteral("An encode is running. Stop it and quit?"));
}

void MyApp::shutdown()
{
    m_runner->shutdown();
    m_prefs->sync();
    if (m_queue_store)
        m_queue_store->flush();
    // Nothing is shown any more: later writes (the objects' own last ones)
    // say nothing.
    m_prefs->on_write_problem({});
    if (m_queue_store)
        m_queue_store->on_write_problem({});
}

void MyApp::set_window_icon()
{
    if (m_env.platform == Platform::Windows) {
        const QString error = m_shell.set_window_icon(QDir(base_dir()).filePath("icon.ico"));
        if (!error.isEmpty())
            write_stdout_line(QStringLiteral("Could not set Windows icon: %1").arg(error));
        return;
    }
    const QString path = QDir(base_dir()).filePath(QStringLiteral("icon.png"));
    if (!QFileInfo::exists(path)) {
        write_stdout_line(QStringLiteral("icon.png not found for non-Windows icon."));
        return;
    }
    const QString error = m_shell.set_window_icon(path);
    if (!error.isEmpty())
        write_stdout_line(QStringLiteral("Could not set non-Windows icon: %1").arg(error));
}

void MyApp::check_ffprobe() const
{
    if (!is_executable_file(m_tools.ffprobe_path, m_env.platform))
        throw FatalStartupError(
            QStringLiteral("ffprobe not found or not executable: %1").arg(m_tools.ffprobe_path));
}

} // namespace kestu
