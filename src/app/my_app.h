#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/user_prefs.h"
#include "base/app_shell.h"
#include "base/constants.h"
#include "base/ordered_updates.h"
#include "base/paths.h"
#include "base/settings.h"
#include "encode/queue_runner.h"
#include "media/capability.h"
#include "online/ai_engine.h"
#include "online/vendor.h"
#include "queue/queue.h"

namespace kestu {

class Dialogs;
class FolderAdder;
class QueueStore;
class WidgetUpdates;

// Where the application runs and whom it talks to. Defaults describe the real
// program; tests point them at temporary folders and loopback servers.
struct AppEnvironment {
    QString base_dir = get_app_dir();    // application folder
    QString start_dir = get_start_dir(); // folder of the path it was started by
    QString vendor_base_url;             // empty: the build-time address
    Platform platform = CURRENT_PLATFORM;
    // Expected archive digests of the AI engine; none: the build-time table.
    std::optional<AiEngineTable> ai_engine_archive_sha256;
    // Largest AI engine archive accepted; none: the build-time limit.
    std::optional<qint64> ai_engine_archive_max_bytes;
    // File the queue is kept in between runs; empty: the per-user
    // configuration folder's. Saving is off when that folder is unusable.
    QString saved_queue_path;
    // How long a change of the queue waits for others before it is written.
    std::chrono::milliseconds queue_save_delay{300};
    // The command line runs with these off: it never contacts the vendor (no
    // version check, no usage report; it counts as offline), reports the
    // encoders only when asked, keeps standard output for its results, and
    // has no window to show the AI engine's warning box in.
    bool contact_vendor = true;
    bool report_encoders_at_startup = true;
    bool debug_to_stdout = true;
    bool warn_about_ai_engine = true;
    // The window keeps its queue between runs; the command line's items come
    // from its arguments and must not replace what the window kept.
    bool keep_queue = true;
    // The window remembers its user's settings, place and folders between
    // runs (the program turns this on); the command line starts from the
    // defaults every time, so that its runs do not depend on the window's.
    bool remember_settings = false;
    // File of the remembered choices; empty: the per-user configuration
    // folder's.
    QString prefs_path;
};

// The composition root: builds the subsystems (settings, queue, queue runner,
// AI engine installer, encoder capability, adds, the kept queue), wires them
// to the front end, runs start-up in its order and forwards the front end's
// commands to the subsystem that owns each.
class MyApp {
public:
    explicit MyApp(AppShell& shell, AppEnvironment env = {});
    MyApp(const MyApp&) = delete;
    MyApp& operator=(const MyApp&) = delete;
    ~MyApp();

    // The start-up sequence on the UI thread. Throws FatalStartupError when
    // ffprobe is unusable or the installed version file cannot be read.
    void startup();

    // Status Log line; any thread.
    void log(const QString& message);
    // Standard output, then the Debug Log pane once it exists; any thread.
    void debug(const QString& message);

    // ---- where it runs
    bool offline() const { return m_offline; }
    // Why the version check failed ("Network error: Host … not found"), in
    // offline mode.
    const QString& offline_reason() const { return m_offline_reason; }
    const QString& latest_version() const { return m_latest_version; }
    const QString& base_dir() const { return m_env.base_dir; }
    const QString& start_dir() const { return m_env.start_dir; }
    const QString& vendor_base_url() const { return m_env.vendor_base_url; }
    Platform platform() const { return m_env.platform; }
    const ToolPaths& tools() const { return m_tools; }
    const QString& ffmpeg_path() const { return m_tools.ffmpeg_path; }
    const QString& ffprobe_path() const { return m_tools.ffprobe_path; }
    QString ffplay_path() const { return get_ffplay_path(base_dir(), platform()); }
    // The installed version (VERSION).
    const QString& version() const { return m_version; }

    // ---- the subsystems
    EncodeSettings& settings() { return m_settings; }
    QueueManager& queue() { return m_queue; }
    QueueRunner& runner() { return *m_runner; }
    AiEngineInstaller& ai_engine() { return m_ai_engine; }
    EncoderCapability& capability() { return m_capability; }
    // Adds in the background; UI thread, after start-up.
    FolderAdder& adder();
    // Whether an add is running or waiting; any thread.
    bool adding() const;

    AppShell& shell() { return m_shell; }
    // What the window remembers for its user; in memory only unless the
    // environment asks for remembering.
    UserPrefs& prefs() { return *m_prefs; }
    // Every setting back to the value of a fresh start; the remembered
    // values are forgotten. UI thread.
    void reset_settings_to_defaults();
    // Every widget update of the program goes through here, in order.
    WidgetUpdates& updates();
    Dialogs& dialogs();

    EncodePlan snapshot_plan() const { return m_settings.snapshot_plan(); }

    // One source into the queue, as every add does: the item, a plan snapshot
    // and, unless the caller probes it later, its quick source summary.
    QueueItemPtr add_queue_item(const QString& path, const QString& dest_folder,
                                bool probe_now = true);
    // Fills the item's quick source summary: probed outside the queue lock,
    // stored under it. Any thread.
    void probe_queue_item(const QueueItemPtr& item);

    // ---- the window's commands, UI thread
    // A pause or stop asked for while nothing ran is not carried into it.
    void start_queue_thread();
    void toggle_pause() { m_runner->toggle_pause(); }
    // A paused run is resumed, so that the current file can finish.
    void soft_stop();
    // Asks "Are you sure…" first; a paused run is let go so that it ends.
    void force_stop();
    bool queue_running() const { return m_runner->running(); }
    void download_ai_engine();
    void run_updater();
    void run_manual_cleanup();
    // Encoder capability report of start-up.
    void check_encoder_support();

    // ---- ending the program
    // Whether the program may end now: while a run goes on the user is asked
    // "An encode is running. Stop it and quit?". UI thread.
    bool confirm_quit();
    // Ends a running queue (its tool killed, paused or not; the encode removes
    // what the tool wrote) and writes the queue out. UI thread; nothing is
    // shown any more afterwards. Safe to call twice.
    void shutdown();

    // ---- the queue of the last run
    // Unfinished items kept from the previous run and not yet restored.
    std::size_t last_queue_count() const;
    // "Restore Last Queue": appends those items to the queue, each with its
    // destination, status, attempts and plan (an item that was running comes
    // back pending), in the background as an add is made (progress, Cancel,
    // the add's file rules); the view gets the rows from the add's listener.
    void restore_last_queue();

private:
    void set_window_icon();
    void check_ffprobe() const;
    void open_queue_store();

    AppShell& m_shell;
    OrderedUpdates m_updates;
    AppEnvironment m_env;
    bool m_offline = false;
    QString m_offline_reason;
    QString m_latest_version;
    ToolPaths m_tools;
    QString m_version = QStringLiteral("Unknown");
    EncodeSettings m_settings;
    QueueManager m_queue;
    AiEngineInstaller m_ai_engine;
    EncoderCapability m_capability;
    std::unique_ptr<UserPrefs> m_prefs;
    // Goes before the queue it fills; shared only for its deleter, so that
    // this header needs no complete type.
    std::shared_ptr<FolderAdder> m_adder;
    // The same, for the worker's look at it while the UI thread creates it.
    std::atomic<FolderAdder*> m_adder_seen{nullptr};
    std::atomic<bool> m_debug_pane_ready{false};
    std::unique_ptr<QueueStore> m_queue_store;
    // Last: its worker uses everything above, and is joined first.
    std::unique_ptr<QueueRunner> m_runner;
};

// One line on standard output, failures ignored (there may be no console).
void write_stdout_line(const QString& line);

} // namespace kestu
