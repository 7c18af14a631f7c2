#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace kestu {

enum class JsonText {
    Ascii, // every character outside printable ASCII as a \u escape
    Utf8,  // characters outside ASCII as they are, in UTF-8
};

// Appends the text as a JSON string: quotes, backslashes and control
// characters escaped; the rest in the form asked for (beyond the first plane
// as two UTF-16 halves in Ascii form).
void append_json_string(QByteArray& out, const QString& text, JsonText form);

// A JSON object of text members on one line, as the program's small files and
// reports are written: {"key": "value", "other": "value"}. Every character
// outside printable ASCII is written as a \u escape (characters beyond the
// first plane as their two UTF-16 halves), so the result is plain ASCII.
QByteArray ascii_json_object(const std::vector<std::pair<QString, QString>>& members);

// The text as a single-quoted literal for diagnostics: 'N/A'. Backslashes,
// single quotes, line breaks and tabs are escaped.
QString quoted_literal(const QString& text);

// A span of seconds as a clock reads it: "0:07", "12:34", "1:02:03".
// Fractions are dropped; a negative or unusable value reads "0:00".
QString format_clock(double seconds);

} // namespace kestu
