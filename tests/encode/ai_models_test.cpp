/*
 * Checks two lookups row by row: the text of the model setting gives a display name, an engine
 * model and a scale, and an AI profile gives its ffmpeg prefilter, a description and the name it
 * is reported under.
 */
#include <gtest/gtest.h>

#include "media/ai_models.h"

using namespace kestu;

// The setting may hold a display name or a model's file name; "AnimeVideo v3 (3×)" leads to
// realesr-animevideov3-x3 and scale 3. The scale found from the model name alone has to agree with
// it.
TEST(AiModels, SettingToEngineModelAndScale)
{
    const std::vector<std::tuple<QString, QString, QString, int>> cases = {
        // The box's start value: a file name, shown as itself.
        {"realesrgan-x4plus", "realesrgan-x4plus", "realesrgan-x4plus", 4},
        {"AnimeVideo v3 (3×)", "AnimeVideo v3 (3×)", "realesr-animevideov3-x3", 3},
        {"AnimeVideo v3 (4×)", "AnimeVideo v3 (4×)", "realesr-animevideov3-x4", 4},
        {"RealESRGAN x4plus Anime (4×)", "RealESRGAN x4plus Anime (4×)", "realesrgan-x4plus-anime",
         4},
        {"realesr-animevideov3-x2", "realesr-animevideov3-x2", "realesr-animevideov3-x2", 2},
    };
    for (const auto& [setting, display, model, scale] : cases) {
        SCOPED_TRACE(setting.toStdString());
        const std::optional<AiModelPick> pick = ai_model_from_text(setting);
        // Stops before the empty optional would be dereferenced.
        ASSERT_TRUE(pick);
        const AiModel chosen = ai_model_of(*pick);
        EXPECT_EQ(chosen.display_name, display);
        EXPECT_EQ(chosen.model_name, model);
        EXPECT_EQ(chosen.scale, scale);
        EXPECT_EQ(ai_scale_for_model(model), scale);
    }
    // A model name that gives no scale falls back to 4.
    EXPECT_EQ(ai_scale_for_model("something"), 4);
}

TEST(AiModels, ProfilePrefilters)
{
    const std::vector<std::tuple<AiProfile, QString, QString, QString>> cases = {
        {AiProfile::Fast, "", "none", "fast (a)"},
        {AiProfile::Balanced, "unsharp=5:5:0.7,deband", "unsharp + deband", "balanced (b)"},
        {AiProfile::MaxQuality, "hqdn3d=4:3:6:6,deblock=block=8:alpha=0.125", "hqdn3d + deblock",
         "max quality (c)"},
    };
    for (const auto& [profile, filter, description, reported] : cases) {
        SCOPED_TRACE(reported.toStdString());
        EXPECT_EQ(ai_prefilter_for_profile(profile), filter);
        EXPECT_EQ(ai_prefilter_description(profile), description);
        EXPECT_EQ(normalized_ai_profile(profile), reported);
    }
}
