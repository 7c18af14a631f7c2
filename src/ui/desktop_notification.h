#pragma once

#include <QString>

#include <functional>

class QDBusConnection;

namespace kestu::ui {

// Shows a short message through the desktop's notification service.
using Notifier = std::function<void(const QString& title, const QString& body)>;

// The freedesktop notification service on the session bus. Where there is no
// bus or no service, nothing happens and nothing is reported: the window
// already shows the same news.
Notifier desktop_notifier();

#ifdef KESTU_HAVE_DBUS
// The same message sent over the given connection, without awaiting a reply.
void send_desktop_notification(QDBusConnection& bus, const QString& title, const QString& body);
#endif

} // namespace kestu::ui
