/*
 * Turns the AI model and profile settings into engine names, scales, FFmpeg filters and texts to
 * show. Model data comes from the rows of ai_model_rows, the filters from the two constants here;
 * both profile switches end in the Balanced result.
 */
#include "media/ai_models.h"

namespace kestu {

namespace {
const QString BALANCED_FILTER = QStringLiteral("unsharp=5:5:0.7,deband");
const QString MAX_QUALITY_FILTER = QStringLiteral("hqdn3d=4:3:6:6,deblock=block=8:alpha=0.125");
} // namespace

AiModel ai_model_of(const AiModelPick& pick)
{
    const AiModelRow& row = ai_model_row(pick.model);
    return {stored_text(pick), QString::fromUtf16(row.engine_name), row.scale};
}

int ai_scale_for_model(const QString& model_name)
{
    for (const AiModelRow& row : ai_model_rows()) {
        // The match is exact, letter case included.
        if (model_name == QString::fromUtf16(row.engine_name))
            return row.scale;
    }
    return 4;
}

QString normalized_ai_profile(AiProfile profile)
{
    return stored_text(profile).toLower();
}

QString ai_prefilter_for_profile(AiProfile profile)
{
    switch (profile) {
    case AiProfile::Fast:
        return {};
    case AiProfile::Balanced:
        return BALANCED_FILTER;
    case AiProfile::MaxQuality:
        return MAX_QUALITY_FILTER;
    }
    return BALANCED_FILTER;
}

QString ai_prefilter_description(AiProfile profile)
{
    // These texts name the filters in BALANCED_FILTER and MAX_QUALITY_FILTER, so they must change
    // together with them.
    switch (profile) {
    case AiProfile::Fast:
        return QStringLiteral("none");
    case AiProfile::MaxQuality:
        return QStringLiteral("hqdn3d + deblock");
    case AiProfile::Balanced:
        break;
    }
    return QStringLiteral("unsharp + deband");
}

} // namespace kestu
