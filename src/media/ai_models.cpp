#include "media/ai_models.h"

#include <array>

namespace kestu {

namespace {
struct ModelRow {
    const char16_t* display;
    const char16_t* model;
    int scale;
};

constexpr std::array<ModelRow, 5> MODELS{{
    {u"AnimeVideo v3 (2×)", u"realesr-animevideov3-x2", 2},
    {u"AnimeVideo v3 (3×)", u"realesr-animevideov3-x3", 3},
    {u"AnimeVideo v3 (4×)", u"realesr-animevideov3-x4", 4},
    {u"RealESRGAN x4plus (4×)", u"realesrgan-x4plus", 4},
    {u"RealESRGAN x4plus Anime (4×)", u"realesrgan-x4plus-anime", 4},
}};

const QString DEFAULT_MODEL = QStringLiteral("realesrgan-x4plus");
const QString DEFAULT_DISPLAY = QStringLiteral("RealESRGAN x4plus (4×)");

const QString BALANCED_FILTER = QStringLiteral("unsharp=5:5:0.7,deband");
const QString MAX_QUALITY_FILTER = QStringLiteral("hqdn3d=4:3:6:6,deblock=block=8:alpha=0.125");
} // namespace

AiModel ai_model_for_setting(const QString& setting)
{
    const QString display = setting.isEmpty() ? QStringLiteral("AnimeVideo v3 (2×)") : setting;
    for (const ModelRow& row : MODELS) {
        if (display == QString::fromUtf16(row.display))
            return {display, QString::fromUtf16(row.model), row.scale};
    }
    return {display, DEFAULT_MODEL, 4};
}

AiModel ai_model_for_details(const QString& plan_value)
{
    for (const ModelRow& row : MODELS) {
        if (plan_value == QString::fromUtf16(row.display))
            return {plan_value, QString::fromUtf16(row.model), row.scale};
        if (plan_value == QString::fromUtf16(row.model))
            return {plan_value, plan_value, row.scale};
    }
    return {DEFAULT_DISPLAY, DEFAULT_MODEL, 4};
}

int ai_scale_for_model(const QString& model_name)
{
    for (const ModelRow& row : MODELS) {
        if (model_name == QString::fromUtf16(row.model))
            return row.scale;
    }
    return 4;
}

QString normalized_ai_profile(const QString& profile)
{
    const QString text = profile.isEmpty() ? QStringLiteral("balanced (B)") : profile;
    return text.trimmed().toLower();
}

QString ai_prefilter_for_profile(const QString& profile)
{
    const QString text = normalized_ai_profile(profile);
    if (text.startsWith(QLatin1String("fast")))
        return {};
    if (text.startsWith(QLatin1String("balanced")))
        return BALANCED_FILTER;
    if (text.startsWith(QLatin1String("max quality")))
        return MAX_QUALITY_FILTER;
    return BALANCED_FILTER;
}

QString ai_prefilter_description(const QString& profile)
{
    const QString text = profile.toLower();
    if (text.startsWith(QLatin1String("fast")))
        return QStringLiteral("none");
    if (text.startsWith(QLatin1String("max quality")))
        return QStringLiteral("hqdn3d + deblock");
    return QStringLiteral("unsharp + deband");
}

} // namespace kestu
