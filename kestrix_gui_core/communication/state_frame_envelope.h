#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace kestrix {

// The members of a "state_frame" envelope read straight from a link's text. The inner frame travels as
// an escaped text member; it is unescaped once, into the UTF-8 bytes its parser takes, instead of into a
// text that is then encoded again. Only the shape controllers send is read here: one object whose members
// are all texts, each key once, plain whitespace, no characters a JSON parser might refuse. Any other
// text is not read (`scan` gives nothing) and is left to the JSON parser, so a frame decodes the same
// either way.
struct StateFrameEnvelope {
    // The "frame" member, unescaped, as UTF-8.
    QByteArray frame;
    // Every other member, in the order of the text.
    QList<std::pair<QString, QString>> members;

    const QString *member(QStringView key) const;

    static std::optional<StateFrameEnvelope> scan(QStringView text);
};

} // namespace kestrix
