#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_shell.h"
#include "app/item_details.h"
#include "app/queue_adds.h"
#include "app/run_commands.h"
#include "app/user_prefs.h"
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
// AI engine installer, encoder capability, adds, the kept queue), hands them
// to the front end and runs start-up in its order. The entry points and the
// tests hold it; widgets get the parts they use (AppParts), never the whole.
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
    const AppInfo& info() const { return m_info; }
    Platform platform() const { return m_info.platform; }
    const QString& ffmpeg_path() const { return m_info.tools.ffmpeg_path; }
    const QString& ffprobe_path() const { return m_info.tools.ffprobe_path; }

    // ---- the subsystems
    EncodeSettings& settings() { return m_settings; }
    QueueManager& queue() { return m_queue; }
    QueueRunner& runner() { return *m_runner; }
    RunCommands& run() { return *m_run; }
    QueueAdds& adds() { return m_adds; }
    ItemDetails& details() { return *m_details; }
    AiEngineInstaller& ai_engine() { return m_ai_engine; }
    EncoderCapability& capability() { return m_capability; }
    // What the window remembers for its user; in memory only unless the
    // environment asks for remembering.
    UserPrefs& prefs() { return *m_prefs; }
    // Every widget update of the program goes through here, in order.
    WidgetUpdates& updates();
    Dialogs& dialogs();
    // What the front end is handed at start-up.
    AppParts parts();

    EncodePlan snapshot_plan() const { return m_settings.snapshot_plan(); }
    // One source into the queue, its quick summary probed; any thread.
    void probe_queue_item(const QueueItemPtr& item) { m_adds.probe_item(item); }

    // ---- commands
    void start_queue_thread() { m_run->start(); }
    void soft_stop() { m_run->soft_stop(); }
    void force_stop() { m_run->force_stop(); }
    bool queue_running() const { return m_run->running(); }
    // Every setting back to the value of a fresh start; the remembered
    // values are forgotten. UI thread.
    void reset_settings_to_defaults();
    void download_ai_engine();
    void run_updater();
    void run_manual_cleanup();
    // Encoder capability report of start-up.
    void check_encoder_support();

    // Ends a running queue (its tool killed, paused or not; the encode removes
    // what the tool wrote) and writes the queue out. UI thread; nothing is
    // shown any more afterwards. Safe to call twice.
    void shutdown();

private:
    void check_version();
    void check_ffprobe() const;
    void restore_remembered_settings();
    void keep_queue();

    AppShell& m_shell;
    OrderedUpdates m_updates;
    AppEnvironment m_env;
    AppInfo m_info;
    EncodeSettings m_settings;
    QueueManager m_queue;
    AiEngineInstaller m_ai_engine;
    EncoderCapability m_capability;
    std::unique_ptr<UserPrefs> m_prefs;
    std::atomic<bool> m_debug_pane_ready{false};
    // Goes before the queue it fills, and the runner asks it whether an add
    // still brings items.
    QueueAdds m_adds;
    // Last: its worker uses everything above, and is joined first.
    std::unique_ptr<QueueRunner> m_runner;
    std::unique_ptr<RunCommands> m_run;
    std::unique_ptr<ItemDetails> m_details;
};

} // namespace kestu
