#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace vistaro {

QString FormatFixed2(double value, const QLocale &locale)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // A double is M * 2^(e-53) with integer M, so 53-e fractional digits print it
    // exactly; to_chars with an explicit precision yields those exact digits.
    int exponent = 0;
    std::frexp(value, &exponent);
    const int precision = std::max(3, 53 - exponent);
    char buf[1600]; // 309 integer digits + '.' + at most 1127 fractional digits
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, precision);
    const std::string exact(buf, res.ptr);
    const std::size_t dot = exact.find('.');

    std::string digits = exact.substr(0, dot) + exact.substr(dot + 1, 2);
    // The digits after the second decimal are >= a half exactly when the third is >= 5.
    if (exact[dot + 3] >= '5') {
        auto it = digits.rbegin();
        for (; it != digits.rend() && *it == '9'; ++it)
            *it = '0';
        if (it == digits.rend())
            digits.insert(digits.begin(), '1');
        else
            ++*it;
    }
    const bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });

    QString out;
    if (value < 0 && !zero)
        out += QLatin1Char('-');
    out += QLatin1String(digits.data(), qsizetype(digits.size() - 2));
    out += locale.decimalPoint();
    out += QLatin1String(digits.data() + digits.size() - 2, 2);
    return out;
}

QString FpsCurrentText(const FpsReadout &r, const QLocale &locale)
{
    return QStringLiteral("Teď je %1 fps").arg(FormatFixed2(r.Current, locale));
}

QString FpsAverageText(const FpsReadout &r, const QLocale &locale)
{
    return QStringLiteral("Průměr je %1 fps").arg(FormatFixed2(r.Average, locale));
}

QString FpsTenAverageText(const FpsReadout &r, const QLocale &locale)
{
    return QStringLiteral("Průměr za 10s je %1 fps").arg(FormatFixed2(r.TenAverage, locale));
}

} // namespace vistaro
