#pragma once

#include <QByteArray>
#include <QString>

#include "app/my_app.h"
#include "support/app_environment.h"
#include "support/headless_shell.h"
#include "support/temp_folder.h"

namespace kestu::test {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// An application in a temporary folder (application and start folder at
// once) that talks to base_url and keeps its per-user identifier there too.
struct OnlineApp {
    explicit OnlineApp(const QString& base_url, Platform platform = CURRENT_PLATFORM)
        : config("XDG_CONFIG_HOME", dir.file("config").toUtf8())
    {
        AppEnvironment env = environment_in(dir.path());
        env.vendor_base_url = base_url;
        env.platform = platform;
        environment = env;
    }

    MyApp& make()
    {
        app = std::make_unique<MyApp>(shell, environment);
        return *app;
    }

    TempFolder dir;
    ScopedEnv config;
    AppEnvironment environment;
    HeadlessShell shell;
    std::unique_ptr<MyApp> app;
};

} // namespace kestu::test
