/*
 * Writes small shell scripts that act as tools. The other two makers only compose a body and pass
 * it to script(), which adds the interpreter line and sets the permissions.
 */
#include "support/fake_tools.h"

#include <QDir>
#include <QFile>

namespace kestu::test::fake_tool {

QString script(const QString& folder, const QString& name, const QString& body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    file.close();
    // The file is closed first, so the whole text is on disk and no write handle is left that
    // could make the system refuse to run it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::ExeOther);
    return path;
}

QString hanging(const QString& folder, const QString& name)
{
    // exec, so that killing the tool kills the sleeping process itself.
    return script(folder, name, QStringLiteral("exec sleep 600"));
}

namespace {
// Inside single quotes the shell takes everything literally but the quote itself, which has to
// close, be escaped and reopen: it's becomes 'it'\''s'.
QString shell_quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + escaped + u'\'';
}
} // namespace

QString printing(const QString& folder, const QString& name, const QString& out, int code,
                 const QString& err)
{
    QString body = QStringLiteral("printf '%s' %1\n").arg(shell_quoted(out));
    if (!err.isEmpty())
        body += QStringLiteral("printf '%s' %1 >&2\n").arg(shell_quoted(err));
    body += QStringLiteral("exit %1").arg(code);
    return script(folder, name, body);
}

} // namespace kestu::test::fake_tool
