#include "ui/desktop_notification.h"

#ifdef KESTU_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#endif

#include "base/constants.h"

namespace kestu::ui {

#ifdef KESTU_HAVE_DBUS
void send_desktop_notification(QDBusConnection& bus, const QString& title, const QString& body)
{
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry hint lets the shell show our icon and group our messages.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("com.kestu.videoencoder")}};
    call << APP_NAME << 0u << QStringLiteral("com.kestu.videoencoder") << title << body
         << QStringList() << hints << -1;
    // Sent, not called: a missing service must not hold up the window.
    bus.send(call);
}
#endif

Notifier desktop_notifier()
{
    return [](const QString& title, const QString& body) {
#ifdef KESTU_HAVE_DBUS
        QDBusConnection bus = QDBusConnection::sessionBus();
        send_desktop_notification(bus, title, body);
#else
        Q_UNUSED(title);
        Q_UNUSED(body);
#endif
    };
}

} // namespace kestu::ui
