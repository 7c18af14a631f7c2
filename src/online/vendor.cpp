/*
 * Turns build-time settings into the vendor's web addresses and the tables of engine archive names
 * and digests. The constants are initialised from top to bottom, and static initialisers in other
 * source files must not read them, as the order between files is unspecified.
 */
#include "online/vendor.h"

#include "base/choices.h"
#include "build_config.h"

namespace kestu {

namespace {
AiEngineTable configured_digests()
{
    QMap<QString, QString> digests;
    const auto add = [&digests](const char* platform, const char* digest) {
        const QString value = QString::fromLatin1(digest).trimmed().toLower();
        if (!value.isEmpty())
            digests.insert(QString::fromLatin1(platform), value);
    };
    add("Windows", KESTU_AI_ENGINE_ARCHIVE_SHA256_WINDOWS);
    add("Linux", KESTU_AI_ENGINE_ARCHIVE_SHA256_LINUX);
    add("Darwin", KESTU_AI_ENGINE_ARCHIVE_SHA256_DARWIN);
    // The engine key is present even when no digest was configured; its inner map is then empty.
    return {{stored_text(AiEngine::RealEsrgan), digests}};
}
} // namespace

const QString VENDOR_BASE_URL = QStringLiteral(KESTU_VENDOR_BASE_URL);

// Must stay below VENDOR_BASE_URL, which it reads during initialisation.
const QString AI_ENGINE_BASE_URL = ai_engine_base_url(VENDOR_BASE_URL);

const AiEngineTable AI_ENGINE_ARCHIVES = {
    {stored_text(AiEngine::RealEsrgan),
     {{QStringLiteral("Windows"), QStringLiteral("realesrgan-win64.zip")},
      {QStringLiteral("Linux"), QStringLiteral("realesrgan-linux.zip")},
      {QStringLiteral("Darwin"), QStringLiteral("realesrgan-macos.zip")}}},
};

const AiEngineTable AI_ENGINE_ARCHIVE_SHA256 = configured_digests();

const qint64 AI_ENGINE_ARCHIVE_MAX_BYTES = KESTU_AI_ENGINE_ARCHIVE_MAX_BYTES;

QString vendor_url(const QString& base_url, const QString& path)
{
    QString base = base_url;
    // Every trailing slash goes, so "base//" with "/help/" gives "base/help/"; path must bring its
    // own leading slash.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + path;
}

QString latest_version_path(Platform platform)
{
    // Also the result for any platform not tested below.
    QString system = QStringLiteral("linux");
    if (platform == Platform::Windows)
        system = QStringLiteral("windows");
    else if (platform == Platform::Mac)
        system = QStringLiteral("macos");
    return QStringLiteral("/latest/kestu_video_encoder/%1/current_version.txt").arg(system);
}

QString ai_engine_base_url(const QString& base_url)
{
    return vendor_url(base_url, AI_ENGINES_PATH);
}

} // namespace kestu
