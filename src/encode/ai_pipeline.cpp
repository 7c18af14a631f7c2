#include "encode/ai_pipeline.h"

#include "app/my_app.h"

namespace kestu {

EncodeResult ai_upscale_and_encode_via_frames(MyApp& app, const AiEncodeRequest&)
{
    app.log(QStringLiteral(
        "❌ Fatal error in ai_upscale_and_encode_via_frames: AI upscaling is not available yet"));
    return EncodeResult::failed();
}

} // namespace kestu
