#include <gtest/gtest.h>

#include "media/ai_models.h"

using namespace kestu;

TEST(AiModels, SettingTextToEngineModelAndScale)
{
    const std::vector<std::tuple<QString, QString, int>> cases = {
        {"realesrgan-x4plus", "realesrgan-x4plus", 4}, // the box's start value
        {"", "realesr-animevideov3-x2", 2},
        {"AnimeVideo v3 (3×)", "realesr-animevideov3-x3", 3},
        {"AnimeVideo v3 (4×)", "realesr-animevideov3-x4", 4},
        {"RealESRGAN x4plus Anime (4×)", "realesrgan-x4plus-anime", 4},
        {"realesr-animevideov3-x2", "realesrgan-x4plus", 4}, // model names are not display names
        {"something", "realesrgan-x4plus", 4},
    };
    for (const auto& [setting, model, scale] : cases) {
        const AiModel chosen = ai_model_for_setting(setting);
        EXPECT_EQ(chosen.model_name, model) << setting.toStdString();
        EXPECT_EQ(chosen.scale, scale) << setting.toStdString();
    }
}

TEST(AiModels, DetailsAcceptModelNamesAsThemselves)
{
    const AiModel start = ai_model_for_details("realesrgan-x4plus");
    EXPECT_EQ(start.display_name, "realesrgan-x4plus");
    EXPECT_EQ(start.model_name, "realesrgan-x4plus");
    EXPECT_EQ(start.scale, 4);
    const AiModel v3 = ai_model_for_details("realesr-animevideov3-x3");
    EXPECT_EQ(v3.display_name, "realesr-animevideov3-x3");
    EXPECT_EQ(v3.scale, 3);
    const AiModel other = ai_model_for_details("");
    EXPECT_EQ(other.display_name, QStringLiteral("RealESRGAN x4plus (4×)"));
    EXPECT_EQ(other.model_name, "realesrgan-x4plus");
}

TEST(AiModels, ProfilePrefilters)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"fast (A)", ""},
        {"  FAST (a) ", ""},
        {"balanced (B)", "unsharp=5:5:0.7,deband"},
        {"", "unsharp=5:5:0.7,deband"},
        {"max quality (C)", "hqdn3d=4:3:6:6,deblock=block=8:alpha=0.125"},
        {"turbo", "unsharp=5:5:0.7,deband"},
    };
    for (const auto& [profile, filter] : cases)
        EXPECT_EQ(ai_prefilter_for_profile(profile), filter) << profile.toStdString();
    EXPECT_EQ(normalized_ai_profile(""), "balanced (b)");
    EXPECT_EQ(ai_prefilter_description("Fast (A)"), "none");
    EXPECT_EQ(ai_prefilter_description(" fast (A)"), "unsharp + deband");
    EXPECT_EQ(ai_prefilter_description("max quality (C)"), "hqdn3d + deblock");
}
