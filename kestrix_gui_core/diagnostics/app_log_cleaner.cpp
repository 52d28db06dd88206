/*
 * Rewrites text and key/value details into the form the log stores, replacing secret values by a
 * fixed marker. Text passes through control-character removal, then masking, then the length cut;
 * a detail's key takes that same path, and so does its value unless the key names a secret.
 * Masking searches repeatedly for a keyword with a separator, lets secretValueEnd pick the rule
 * that finds where the value stops, and copies the text between matches unchanged.
 */
#include "kestrix_gui_core/diagnostics/app_log_cleaner.h"

#include "kestrix_gui_core/utils/value_text.h"

#include <QHash>
#include <QRegularExpression>

namespace kestrix {

namespace {

constexpr qsizetype kMaxDetails = 40;
constexpr qsizetype kKeyLimit = 80;
constexpr qsizetype kValueLimit = 8000;

const QString &redacted()
{
    static const QString text = QStringLiteral("<redacted>");
    return text;
}

bool isRemovedControl(char16_t code)
{
    return code < 0x20 && code != u'\t' && code != u'\n' && code != u'\r';
}

QString withoutControlCharacters(const QString &text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isRemovedControl(c.unicode()); });
    if (first == text.cend()) {
        return text;
    }
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        if (!isRemovedControl(c.unicode())) {
            cleaned.append(c);
        }
    }
    return cleaned;
}

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Returns `start` itself when a blank, comma, semicolon or the end of the text comes first;
// cookieValueEnd and maskInlineSecrets take that as "no value".
qsizetype plainValueEnd(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end < text.size() && !isBlank(text[end]) && text[end] != QLatin1Char(',') && text[end] != QLatin1Char(';')) {
        ++end;
    }
    return end;
}

qsizetype quotedValueEnd(const QString &text, qsizetype start)
{
    const QChar quote = text[start];
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        // Steps over the character after a backslash, so `"a\"b"` ends at its last quote and not
        // at the inner one.
        if (text[i] == QLatin1Char('\\')) {
            ++i;
        } else if (text[i] == quote) {
            return i + 1;
        }
    }
    return text.size(); // an unterminated quote hides everything after it
}

qsizetype escapedQuotedValueEnd(const QString &text, qsizetype start)
{
    const qsizetype close = text.indexOf(QLatin1String("\\\""), start + 2);
    return close < 0 ? text.size() : close + 2;
}

bool isSchemeCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringLiteral("!#$%&'*+.^_`|~-").contains(c);
}

// "Bearer abc": a scheme word, blanks on the same line, then credentials.
bool startsWithAuthScheme(const QString &text, qsizetype start)
{
    qsizetype i = start;
    if (i >= text.size() || !text[i].isLetter()) {
        return false;
    }
    while (i < text.size() && isSchemeCharacter(text[i])) {
        ++i;
    }
    const qsizetype schemeEnd = i;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) {
        ++i;
    }
    return i > schemeEnd && i < text.size() && !isBlank(text[i]) && text[i] != QLatin1Char(',') &&
           text[i] != QLatin1Char(';');
}

qsizetype lineEnd(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) {
        ++end;
    }
    return end;
}

// Cookie headers carry several secrets: "sid=abc; theme=dark" is one value.
qsizetype cookieValueEnd(const QString &text, qsizetype start)
{
    qsizetype end = plainValueEnd(text, start);
    while (end < text.size() && text[end] == QLatin1Char(';')) {
        qsizetype next = end + 1;
        while (next < text.size() && (text[next] == QLatin1Char(' ') || text[next] == QLatin1Char('\t'))) {
            ++next;
        }
        const qsizetype pairEnd = plainValueEnd(text, next);
        // A semicolon with nothing after it stays outside the value: for `a=1; b=2;` the end moves
        // from 3 to 8 and stops before the last semicolon.
        if (pairEnd == next) {
            break;
        }
        end = pairEnd;
    }
    return end;
}

// The order of the tests matters: quotes are tried first, so a quoted authorization or cookie
// value ends at its quote. `keyword` is the matched word alone, "token" for access_token.
qsizetype secretValueEnd(const QString &text, qsizetype start, const QString &keyword)
{
    if (start >= text.size()) {
        return start;
    }
    if (QStringView(text).sliced(start).startsWith(QLatin1String("\\\""))) {
        return escapedQuotedValueEnd(text, start);
    }
    if (text[start] == QLatin1Char('"') || text[start] == QLatin1Char('\'')) {
        return quotedValueEnd(text, start);
    }
    if (keyword.compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0 &&
        startsWithAuthScheme(text, start)) {
        return lineEnd(text, start);
    }
    if (keyword.compare(QLatin1String("cookie"), Qt::CaseInsensitive) == 0) {
        return cookieValueEnd(text, start);
    }
    return plainValueEnd(text, start);
}

// Reads text[start] unguarded, which holds because maskInlineSecrets gets here only with a value
// of at least one character.
QString valueQuote(const QString &text, qsizetype start)
{
    if (QStringView(text).sliced(start).startsWith(QLatin1String("\\\""))) {
        return QStringLiteral("\\\"");
    }
    if (text[start] == QLatin1Char('"') || text[start] == QLatin1Char('\'')) {
        return QString(text[start]);
    }
    return QString();
}

QString maskedAssignment(const QString &text, const QRegularExpressionMatch &match, qsizetype valueStart)
{
    const QString keyword = match.captured(1);
    const QString keyQuote = match.captured(2);
    if (keyQuote.isEmpty() || keyQuote == QLatin1String("\\")) {
        return keyword + QLatin1Char('=') + redacted();
    }
    // Structured text ({"password": "abc"}) stays readable as what it was.
    const QString separator = text.mid(match.capturedEnd(2), valueStart - match.capturedEnd(2));
    const QString quote = valueQuote(text, valueStart);
    // The key's opening quote lies before the match and is copied by the caller; the value's
    // closing quote is written even when the value had none.
    return keyword + keyQuote + separator + quote + redacted() + quote;
}

bool mayHoldAssignment(const QString &text)
{
    return text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('='));
}

} // namespace

QString maskInlineSecrets(const QString &text)
{
    if (!mayHoldAssignment(text)) {
        return text;
    }
    static const QRegularExpression assignment(
        QStringLiteral(R"((password|passwd|token|secret|authorization|cookie|credential)(\\?["']?)\s*[:=]\s*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString masked;
    // Everything before copiedUpTo is already in `masked`; searchFrom may run ahead of it, past a
    // match without a value.
    qsizetype copiedUpTo = 0;
    qsizetype searchFrom = 0;
    while (searchFrom < text.size()) {
        const QRegularExpressionMatch match = assignment.match(text, searchFrom);
        if (!match.hasMatch()) {
            break;
        }
        const qsizetype valueStart = match.capturedEnd(0);
        const qsizetype valueEnd = secretValueEnd(text, valueStart, match.captured(1));
        // In `token=, secret=x` the first match has no value, so the search restarts at 1 while
        // copiedUpTo stays 0; the next match then copies `token=, ` unchanged before adding
        // `secret=<redacted>`.
        if (valueEnd == valueStart) {
            searchFrom = match.capturedStart(0) + 1;
            continue;
        }
        // The pattern is not tied to a word start, so for access_token the "access_" ahead of the
        // match is carried over here.
        masked += QStringView(text).sliced(copiedUpTo, match.capturedStart(0) - copiedUpTo);
        masked += maskedAssignment(text, match, valueStart);
        copiedUpTo = searchFrom = valueEnd;
    }
    if (copiedUpTo == 0) {
        return text;
    }
    masked += QStringView(text).sliced(copiedUpTo);
    return masked;
}

QString cleanAppLogText(const QString &text, qsizetype limit)
{
    // Control characters go first because one inside a keyword would hide it from the mask. The
    // limit then counts the masked text, and a cut result is one unit longer than the limit
    // because of the added mark.
    QString cleaned = maskInlineSecrets(withoutControlCharacters(text));
    if (cleaned.size() > limit) {
        cleaned.truncate(limit);
        cleaned.append(QChar(0x2026));
    }
    return cleaned;
}

AppLogDetails cleanAppLogDetails(const AppLogDetailsInput &details)
{
    static const QRegularExpression secretKey(
        QStringLiteral("password|passwd|token|secret|authorization|cookie|credential|private[_-]?key"),
        QRegularExpression::CaseInsensitiveOption);
    AppLogDetails cleaned;
    QHash<QString, qsizetype> positions;
    // The cap counts input rows before equal keys are merged, so repeated keys can leave fewer
    // than 40 rows even when the input has more.
    const qsizetype count = std::min(details.size(), kMaxDetails);
    cleaned.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        QString key = cleanAppLogText(details[i].first, kKeyLimit);
        // The pattern is tested on the cleaned key and a hit anywhere in it counts; the value is
        // then not even turned into text.
        QString value =
            secretKey.match(key).hasMatch() ? redacted() : cleanAppLogText(valueText(details[i].second), kValueLimit);
        const auto existing = positions.constFind(key);
        if (existing != positions.cend()) {
            cleaned[*existing].second = std::move(value);
        } else {
            // The map must copy the key before the next line moves it, and the size before the
            // append is the new row's index. Keys a, b, a give two rows, with the third value in
            // row 0.
            positions.insert(key, cleaned.size());
            cleaned.append({std::move(key), std::move(value)});
        }
    }
    return cleaned;
}

} // namespace kestrix
