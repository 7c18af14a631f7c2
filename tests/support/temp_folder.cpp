/*
 * Makes files, folders and fixtures below a QTemporaryDir from names relative to it, and returns
 * each path so that a call can stand where a path is needed.
 */
#include "support/temp_folder.h"

namespace kestu::test {

namespace {
QString template_path()
{
    // QTemporaryDir does not create missing parents, so the work folder has to exist before the
    // template is used.
    QDir().mkpath(QStringLiteral(KESTU_TEST_WORK_DIR));
    return QDir(QStringLiteral(KESTU_TEST_WORK_DIR)).filePath(QStringLiteral("tmp-XXXXXX"));
}
} // namespace

TempFolder::TempFolder() : m_dir(template_path()) {}

QString TempFolder::write(const QString& name, const QByteArray& content, bool executable) const
{
    const QString target = file(name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(content);
    out.close();
    // Adds to the permissions the file already has, so reading and writing stay as created.
    if (executable)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                           | QFileDevice::ExeOther);
    return target;
}

QString TempFolder::make_dir(const QString& name) const
{
    const QString target = file(name);
    QDir().mkpath(target);
    return target;
}

QString TempFolder::put(const QString& name, Fixture which) const
{
    return put_fixture(file(name), which);
}

} // namespace kestu::test
