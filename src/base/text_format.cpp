#include "base/text_format.h"

#include <algorithm>
#include <cmath>

namespace kestu {

namespace {
void append_json_string(QByteArray& out, const QString& text)
{
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (unit >= 0x20 && unit < 0x7f) {
            out += static_cast<char>(unit);
            continue;
        }
        out += "\\u";
        out += HEX[(unit >> 12) & 0xf];
        out += HEX[(unit >> 8) & 0xf];
        out += HEX[(unit >> 4) & 0xf];
        out += HEX[unit & 0xf];
    }
    out += '"';
}
} // namespace

QByteArray ascii_json_object(const std::vector<std::pair<QString, QString>>& members)
{
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ", ";
        first = false;
        append_json_string(out, key);
        out += ": ";
        append_json_string(out, value);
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
    const long long whole = std::isfinite(seconds) && seconds > 0.0
                                ? static_cast<long long>(std::min(seconds, LONGEST))
                                : 0;
    const long long hours = whole / 3600;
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
