#pragma once

#include <QString>
#include <QStringList>

#include "app/app_shell.h"
#include "support/recording_updates.h"
#include "support/scripted_dialogs.h"

namespace kestu::test {

// An AppShell without widgets: records the start-up steps it is asked to do,
// records widget updates and answers dialogs from a script.
class HeadlessShell : public AppShell {
public:
    RecordingUpdates recorder;
    ScriptedDialogs script;
    QStringList steps;
    QString title;

    void attach(const AppParts&) override { steps << QStringLiteral("attach"); }
    void set_window_title(const QString& text) override
    {
        title = text;
        steps << QStringLiteral("title");
    }
    void set_window_icon() override { steps << QStringLiteral("icon"); }
    void apply_startup_theme() override { steps << QStringLiteral("theme"); }
    void create_widgets() override { steps << QStringLiteral("widgets"); }
    void register_preset_listeners() override { steps << QStringLiteral("traces"); }
    bool has_display() const override { return false; }
    WidgetUpdates& updates() override { return recorder; }
    Dialogs& dialogs() override { return script; }
};

} // namespace kestu::test
