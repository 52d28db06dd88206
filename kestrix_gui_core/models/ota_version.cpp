/*
 * Parses version texts in two notations into one representation and orders them. Parsing tries the
 * four-number pattern first and the semantic one second; both fill the same array of four numbers,
 * and the semantic form adds its pre-release and build identifiers. Comparison looks at the
 * numbers, then the pre-release list, then the build list, and both comparison operators rest on
 * it. Values read from different texts can therefore be equal.
 */
#include "kestrix_gui_core/models/ota_version.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QRegularExpression>

namespace kestrix {

namespace {

constexpr quint64 kMaxFourNumberComponent = 65535;

// Character classes are spelled out: \d would also take digits of other scripts.
const QRegularExpression &fourNumberPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)"));
    return pattern;
}

// Anchored at both ends: a version followed by anything else is not a version.
const QRegularExpression &semanticPattern()
{
    // Groups 5 and 8 hold the identifiers without their leading "-" or "+": "1.2.3-rc.1+build.5"
    // gives "rc.1" and "build.5". _parseSemantic uses these group numbers, so a new group placed
    // before them shifts its indices.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([0-9]+)\.([0-9]+)\.([0-9]+)(-([0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*))?(\+([0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*))?$)"));
    return pattern;
}

bool isNumericIdentifier(const QString &identifier)
{
    for (const QChar character : identifier) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
            return false;
        }
    }
    // The loop lets an empty string through, so it is ruled out here.
    return !identifier.isEmpty();
}

QStringView withoutLeadingZeros(const QString &digits)
{
    qsizetype start = 0;
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0", not an empty view.
    // The view points into the argument, which must outlive it.
    while (start + 1 < digits.size() && digits[start] == QLatin1Char('0')) {
        ++start;
    }
    return QStringView(digits).mid(start);
}

// Digit strings compared by value without converting them, so identifiers of any length work.
int compareDigitStrings(const QString &a, const QString &b)
{
    const QStringView aDigits = withoutLeadingZeros(a);
    const QStringView bDigits = withoutLeadingZeros(b);
    // Without leading zeros the longer string is the larger number: "10" beats "9" although "1"
    // sorts before "9". At equal length, character order is numeric order.
    if (aDigits.size() != bDigits.size()) {
        return aDigits.size() < bDigits.size() ? -1 : 1;
    }
    return aDigits.compare(bDigits);
}

// String comparison promises just a sign, not a size; this reduces it to -1, 0 or 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareIdentifier(const QString &a, const QString &b)
{
    const bool aNumeric = isNumericIdentifier(a);
    const bool bNumeric = isNumericIdentifier(b);
    if (aNumeric && bNumeric) {
        return sign(compareDigitStrings(a, b));
    }
    // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (aNumeric != bNumeric) {
        return aNumeric ? -1 : 1;
    }
    // Case counts and capitals sort first, so "RC" is smaller than "rc".
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}

// Identifier by identifier; when all shared ones are equal the shorter list is smaller.
int compareIdentifierLists(const QStringList &a, const QStringList &b)
{
    const qsizetype shared = std::min(a.size(), b.size());
    for (qsizetype index = 0; index < shared; ++index) {
        if (const int order = compareIdentifier(a[index], b[index]); order != 0) {
            return order;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

std::optional<quint64> parseNumber(const QString &digits)
{
    bool ok = false;
    // The patterns admit digit strings of any length, so the conversion can still fail:
    // 18446744073709551616 is one too large for quint64 and gives nullopt.
    const quint64 value = digits.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

QString couldNotParse(const QString &text)
{
    return QStringLiteral("Could not parse \"%1\".").arg(text);
}

} // namespace

OtaVersion OtaVersion::parse(const QString &text)
{
    // A four-number text with too large a component throws inside this call, so it does not go on
    // to the semantic attempt.
    if (auto fourNumbers = _parseFourNumbers(text)) {
        return *fourNumbers;
    }
    if (auto semantic = _parseSemantic(text)) {
        return *semantic;
    }
    throw FormatException(couldNotParse(text));
}

std::optional<OtaVersion> OtaVersion::_parseFourNumbers(const QString &text)
{
    const auto match = fourNumberPattern().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    OtaVersion version;
    version._text = text;
    for (int index = 0; index < 4; ++index) {
        const auto number = parseNumber(match.captured(index + 1));
        // A number too long for quint64 gets the same message as one that is merely above the
        // limit.
        if (!number || *number > kMaxFourNumberComponent) {
            throw FormatException(QStringLiteral("OTA version component exceeds 65535: ") + text);
        }
        version._numbers[index] = *number;
    }
    return version;
}

std::optional<OtaVersion> OtaVersion::_parseSemantic(const QString &text)
{
    const auto match = semanticPattern().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    OtaVersion version;
    version._text = text;
    // The fourth number stays 0, which is what makes 1.2.3 tie with 1.2.3.0.
    version._semantic = true;
    for (int index = 0; index < 3; ++index) {
        const auto number = parseNumber(match.captured(index + 1));
        if (!number) {
            throw FormatException(couldNotParse(text)); // more digits than any version number holds
        }
        version._numbers[index] = *number;
    }
    // Splitting an empty capture would give a list with one empty string, and compareTo would then
    // rank a plain release as a pre-release.
    if (match.hasCaptured(5)) {
        version._preRelease = match.captured(5).split(QLatin1Char('.'));
    }
    if (match.hasCaptured(8)) {
        version._build = match.captured(8).split(QLatin1Char('.'));
    }
    return version;
}

QString OtaVersion::platformVersion() const
{
    return QStringLiteral("%1.%2.%3").arg(_numbers[0]).arg(_numbers[1]).arg(_numbers[2]);
}

int OtaVersion::compareTo(const OtaVersion &other) const
{
    for (int index = 0; index < 4; ++index) {
        if (_numbers[index] != other._numbers[index]) {
            return _numbers[index] < other._numbers[index] ? -1 : 1;
        }
    }
    // A four-number value has no identifiers, which places it exactly where a plain release of the
    // same numbers stands; that keeps ties between the two notations transitive.
    const bool preReleaseHere = !_preRelease.isEmpty();
    const bool preReleaseThere = !other._preRelease.isEmpty();
    // With equal numbers the side that has pre-release identifiers is smaller. This must come
    // before the list comparison, which would rank the empty list of a release below "rc.1".
    if (preReleaseHere != preReleaseThere) {
        return preReleaseHere ? -1 : 1;
    }
    if (const int order = compareIdentifierLists(_preRelease, other._preRelease); order != 0) {
        return order;
    }
    // Build identifiers take part in the order, unlike in semantic versioning precedence: 1.2.3 is
    // below 1.2.3+build.5 because its list is shorter.
    return compareIdentifierLists(_build, other._build);
}

} // namespace kestrix
