#pragma once

#include <QString>

namespace kestu::ui {

// What the Encoder box shows for an encoder: "H.264 (CPU)" for
// "libx264"; an encoder it does not know shows as its own name.
QString encoder_display_name(const QString& encoder);

} // namespace kestu::ui
