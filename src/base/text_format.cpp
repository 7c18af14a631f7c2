#include "base/text_format.h"

#include <algorithm>
#include <cmath>

namespace kestu {

namespace {
const char HEX[] = "0123456789abcdef";

// The short escape of a character JSON must escape, or nothing.
const char* short_escape(char16_t unit)
{
    switch (unit) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    default:
        return nullptr;
    }
}

void append_unicode_escape(QByteArray& out, char16_t unit)
{
    out += "\\u";
    out += HEX[(unit >> 12) & 0xf];
    out += HEX[(unit >> 8) & 0xf];
    out += HEX[(unit >> 4) & 0xf];
    out += HEX[unit & 0xf];
}
} // namespace

void append_json_string(QByteArray& out, const QString& text, JsonText form)
{
    out += '"';
    if (form == JsonText::Utf8) {
        // Byte by byte: every byte of a multi-byte character is above 0x7f
        // and passes as it is.
        for (const char c : text.toUtf8()) {
            // Plain char may be signed: without the cast, byte 0xc3 would be negative, count as
            // below 0x20 and be escaped.
            const auto byte = static_cast<unsigned char>(c);
            if (const char* escape = short_escape(byte))
                out += escape;
            else if (byte < 0x20)
                append_unicode_escape(out, byte);
            else
                out += c;
        }
    } else {
        for (const QChar ch : text) {
            const char16_t unit = ch.unicode();
            if (const char* escape = short_escape(unit))
                out += escape;
            else if (unit >= 0x20 && unit < 0x7f)
                out += static_cast<char>(unit);
            else
                append_unicode_escape(out, unit);
        }
    }
    out += '"';
}

// Members keep the order given and repeated keys are all written; an empty list gives {}.
QByteArray ascii_json_object(const std::vector<std::pair<QString, QString>>& members)
{
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ", ";
        first = false;
        append_json_string(out, key, JsonText::Ascii);
        out += ": ";
        append_json_string(out, value, JsonText::Ascii);
    }
    out += '}';
    return out;
}

QString quoted_literal(const QString& text)
{
    QString out(u'\'');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\'':
            out += QStringLiteral("\\'");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += c;
        }
    }
    return out + u'\'';
}

QString format_clock(double seconds)
{
    // Beyond about 30 years an estimate means nothing; the cap keeps the cast defined.
    constexpr double LONGEST = 1e9;
    // The finite test makes infinity read as zero, not as the cap; NaN and negatives end there
    // too. The cast truncates, so 59.9 counts as 59.
    const long long whole = std::isfinite(seconds) && seconds > 0.0
                                ? static_cast<long long>(std::min(seconds, LONGEST))
                                : 0;
    const long long hours = whole / 3600;
    // For 3725 seconds: 1 hour, 62 % 60 = 2 minutes, 5 seconds, shown as 1:02:05.
    const long long minutes = whole / 60 % 60;
    const long long secs = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace kestu
