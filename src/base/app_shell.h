#pragma once

#include <QString>

namespace kestu {

class Dialogs;
class MyApp;
class WidgetUpdates;

// The main window as the application object sees it. The window side lives
// in the widget layer; the application drives it through these steps of
// start-up and reports through updates() and dialogs().
class AppShell {
public:
    virtual ~AppShell() = default;

    // Called first, before any other step, with the application being set up.
    virtual void attach(MyApp& app) = 0;
    virtual void set_window_title(const QString& title) = 0;
    // Loads the image and makes it the icon of the main window and of every
    // window opened later; returns a description of the failure, or nothing.
    virtual QString set_window_icon(const QString& image_path) = 0;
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

} // namespace kestu
