#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "app/constants.h"
#include "app/ordered_updates.h"
#include "app/paths.h"
#include "app/settings.h"
#include "encode/run_state.h"
#include "encode/run_stats.h"
#include "encode/summary_prefetch.h"
#include "media/tool_runner.h"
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
    // encoders only when asked, and keeps standard output for its results.
    bool contact_vendor = true;
    bool report_encoders_at_startup = true;
    bool debug_to_stdout = true;
    // The window keeps its queue between runs; the command line's items come
    // from its arguments and must not replace what the window kept.
    bool keep_queue = true;
};

// The composition root: owns the settings, the queue, the run state and the
// window (through AppShell), runs start-up in its order and exposes the
// application-level commands. Each command's logic lives in its own module.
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

    // ---- state
    bool offline() const { return m_offline; }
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

    EncodeSettings& settings() { return m_settings; }
    QueueManager& queue() { return m_queue; }
    RunControl& run_control() { return m_run; }
    RunTotals& totals() { return m_totals; }
    // Worker thread only, like the totals.
    RunStats& run_stats() { return m_run_stats; }
    SummaryPrefetch& summary_prefetch() { return m_summary_prefetch; }
    // Sends the run's status as it stands now to the window (worker thread).
    void publish_run_status();

    AppShell& shell() { return m_shell; }
    // Every widget update of the program goes through here, in order.
    WidgetUpdates& updates();
    OrderedUpdates& ordered_updates() { return m_updates; }
    Dialogs& dialogs();

    // ---- operations named by the design
    EncodePlan _snapshot_plan() const { return m_settings.snapshot_plan(); }
    QueueItemPtr _next_pending_in_order() const { return m_queue.next_pending_in_order(); }

    // One source into the queue, as every add does: the item, a plan snapshot
    // and, unless the caller probes it later, its quick source summary.
    QueueItemPtr add_queue_item(const QString& path, const QString& dest_folder,
                                bool probe_now = true);
    // Fills the item's quick source summary: probed outside the queue lock,
    // stored under it. Any thread.
    void probe_queue_item(const QueueItemPtr& item);

    // ---- commands; each is defined beside the logic it drives
    // Run controls (src/encode/queue_worker.cpp), UI thread.
    void start_queue_thread();
    void toggle_pause();
    void soft_stop();
    void force_stop();
    // AI engine (src/online/ai_engine.cpp). ensure_ai_engine runs on the worker.
    QString _ai_engine_platform_name() const;
    QString _ai_engine_root_dir() const;
    QString _ai_engine_dir(const QString& engine_name) const;
    // Nothing for an engine that has no executable.
    std::optional<QString> _ai_engine_binary_path(const QString& engine_name) const;
    bool ai_engine_installed(const QString& engine_name) const;
    bool ensure_ai_engine(const QString& engine_name);
    void download_ai_engine();
    // External updater (src/online/updater.cpp).
    void run_updater();
    // Suffix cleanup (src/maintenance/suffix_cleanup.cpp).
    void run_manual_cleanup();

    // ---- adds in the background (src/queue/folder_add.cpp); UI thread, after start-up.
    FolderAdder& adder();
    // Whether an add is running or waiting; any thread.
    bool adding() const;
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
    // back pending). Returns them for the view.
    std::vector<QueueItemPtr> restore_last_queue();

    // Encoder capability report (src/media/capability.cpp).
    void check_encoder_support();
    // The AV1 encoder offered: SVT-AV1 when this ffmpeg has it, else libaom.
    // Asked of ffmpeg once (src/media/capability.cpp); any thread.
    QString av1_encoder();
    // "ffmpeg -encoders", run once for the whole program; any thread.
    const ToolRun& ffmpeg_encoders();

    // ---- queue worker (src/encode/queue_worker.cpp)
    // Body of the worker thread.
    void queue_worker();
    // True from Start Queue until the run has ended.
    bool queue_running() const { return m_worker_running.load(); }

private:
    // Start-up steps defined beside their logic.
    QString get_latest_version();     // src/online/version_check.cpp
    void send_startup_usage_report(); // src/online/usage_report.cpp
    void set_window_icon();
    void check_ffprobe() const;
    void open_queue_store();

    AppShell& m_shell;
    OrderedUpdates m_updates;
    AppEnvironment m_env;
    bool m_offline = false;
    QString m_latest_version;
    ToolPaths m_tools;
    QString m_version = QStringLiteral("Unknown");
    EncodeSettings m_settings;
    QueueManager m_queue;
    // Goes before the queue it fills; shared only for its deleter, so that
    // this header needs no complete type.
    std::shared_ptr<FolderAdder> m_adder;
    // The same, for the worker's look at it while the UI thread creates it.
    std::atomic<FolderAdder*> m_adder_seen{nullptr};
    RunControl m_run;
    RunTotals m_totals;
    RunStats m_run_stats;
    SummaryPrefetch m_summary_prefetch;
    std::atomic<bool> m_debug_pane_ready{false};
    std::unique_ptr<QueueStore> m_queue_store;
    // ffmpeg's encoder list, asked for once: the AV1 choice and the
    // start-up encoder report both read it.
    std::once_flag m_encoders_once;
    ToolRun m_encoders;

    // ---- queue worker (src/encode/queue_worker.cpp)
    // Ends a running worker (its tool killed, its waits cut short) and joins it.
    void stop_queue_worker();
    std::thread m_worker_thread;
    std::atomic<bool> m_worker_running{false};
};

// One line on standard output, failures ignored (there may be no console).
void write_stdout_line(const QString& line);

} // namespace kestu
