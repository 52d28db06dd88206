#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <compare>
#include <optional>

namespace kestrix {

// The version of a firmware, application or plug-in manifest. Read from either four dot-separated
// numbers ("1.2.3.4", each at most 65535) or a semantic version ("1.2.3-rc.1+build.5", taken as
// 1.2.3.0 with its identifiers kept). Immutable; shared by the firmware update, the application
// update check and the plug-in manager.
//
// The order is total and consistent: the four numbers decide first; on a tie every value is placed
// by its semantic-version tail, where a four-number value counts as a release without identifiers.
// So 1.2.3 == 1.2.3.0, 1.2.3-rc.1 < 1.2.3.0, and 1.2.3+build.5 > 1.2.3.0 just as it is above 1.2.3.
class OtaVersion {
public:
    // Raises FormatException: "OTA version component exceeds 65535: <text>" for a four-number text
    // with a larger number, else "Could not parse "<text>"." for a text of neither form.
    static OtaVersion parse(const QString &text);

    quint64 major() const { return _numbers[0]; }
    quint64 minor() const { return _numbers[1]; }
    quint64 patch() const { return _numbers[2]; }
    quint64 fourth() const { return _numbers[3]; }
    bool isSemantic() const { return _semantic; }
    const QStringList &preRelease() const { return _preRelease; }
    const QStringList &build() const { return _build; }
    // The text the value was read from.
    const QString &text() const { return _text; }

    // The first three numbers joined with "."; the fourth is dropped.
    QString platformVersion() const;

    // Negative, zero or positive.
    int compareTo(const OtaVersion &other) const;

    std::strong_ordering operator<=>(const OtaVersion &other) const { return compareTo(other) <=> 0; }
    bool operator==(const OtaVersion &other) const { return compareTo(other) == 0; }

private:
    OtaVersion() = default;
    static std::optional<OtaVersion> _parseFourNumbers(const QString &text);
    static std::optional<OtaVersion> _parseSemantic(const QString &text);

    std::array<quint64, 4> _numbers{};
    bool _semantic = false;
    QStringList _preRelease;
    QStringList _build;
    QString _text;
};

} // namespace kestrix
