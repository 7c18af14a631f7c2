#pragma once

#include <QString>

#include <functional>

#include "base/constants.h"
#include "base/paths.h"

namespace kestu {

class AiEngineInstaller;
class Dialogs;
class EncodeSettings;
class EncoderCapability;
class ItemDetails;
class QueueAdds;
class QueueManager;
class RunCommands;
class UserPrefs;
class WidgetUpdates;

// Where the program runs and what start-up found out: fixed once start-up
// has passed the version check.
struct AppInfo {
    QString base_dir;        // application folder
    QString start_dir;       // folder of the path it was started by
    QString vendor_base_url; // the vendor's server
    Platform platform = CURRENT_PLATFORM;
    ToolPaths tools;
    // The installed version (VERSION).
    QString version = QStringLiteral("Unknown");
    // The published latest version, or the offline text.
    QString latest_version;
    bool offline = false;
    // Why the version check failed ("Network error: Host … not found"), in
    // offline mode.
    QString offline_reason;

    // Resolved when a preview starts.
    QString ffplay_path() const { return get_ffplay_path(base_dir, platform); }
};

// A Status Log or Debug Log line, from any thread.
using LineFn = std::function<void(const QString&)>;

// The commands of the application that take several subsystems at once.
struct AppCommands {
    std::function<void()> download_ai_engine;
    std::function<void()> run_updater;
    std::function<void()> run_manual_cleanup;
    // Every setting back to the value of a fresh start; the remembered
    // values are forgotten.
    std::function<void()> reset_settings_to_defaults;
};

// What the application hands its front end: the subsystems the front end
// drives, the facts of where it runs, and the two logs. Each reference lives
// as long as the application.
struct AppParts {
    const AppInfo& info;
    EncodeSettings& settings;
    QueueManager& queue;
    RunCommands& run;
    QueueAdds& adds;
    ItemDetails& details;
    UserPrefs& prefs;
    EncoderCapability& capability;
    AppCommands commands;
    // The Status Log; the Debug Log, mirrored to standard output where the
    // front end asks for it.
    LineFn log;
    LineFn debug;
};

// The front end as the application sees it: the window, or the command
// line. The application drives it through these steps of start-up and
// reports through updates() and dialogs().
class AppShell {
public:
    virtual ~AppShell() = default;

    // Called first, before any other step, with the parts of the application
    // being set up (the facts of `info` are filled in as start-up goes on).
    virtual void attach(const AppParts& parts) = 0;
    virtual void set_window_title(const QString& title) = 0;
    // The window's icon, from the application folder; a front end without a
    // window has none to look for.
    virtual void set_window_icon() = 0;
    // Saved theme, custom theme colours, and the theme applied (before widgets).
    virtual void apply_startup_theme() = 0;
    // Menus, tabs, panes and controls; the Debug Log pane exists afterwards.
    virtual void create_widgets() = 0;
    // Change notifications of the preset logic.
    virtual void register_preset_listeners() = 0;
    // Whether message boxes can be shown to a person.
    virtual bool has_display() const = 0;

    // Safe to call from any thread.
    virtual WidgetUpdates& updates() = 0;
    // UI thread only.
    virtual Dialogs& dialogs() = 0;
};

// One line on standard output, failures ignored (there may be no console).
void write_stdout_line(const QString& line);

} // namespace kestu
