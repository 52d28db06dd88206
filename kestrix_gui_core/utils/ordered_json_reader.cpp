/*
 * Reads JSON text in two passes: QJsonDocument decides whether it is valid, then a recursive
 * walker goes over the same bytes and builds the result in the order the keys appear. The walker's
 * state is the text and the offset _at; its token methods start on the first byte of their token
 * and leave _at just behind the last. It checks no syntax itself, so it must run only on text the
 * first pass has accepted.
 */
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrix {

namespace {

// Walks text that QJsonDocument has already accepted, so it only has to find where each token ends; scalar
// tokens are decoded by Qt itself.
class OrderedJsonWalker {
public:
    explicit OrderedJsonWalker(QByteArrayView text) : _text(text) {}

    QVariant value()
    {
        _skipBlanks();
        const char first = _text.at(_at);
        if (first == '{') {
            return _object();
        }
        if (first == '[') {
            return _array();
        }
        if (first == '"') {
            return _string();
        }
        return _scalar();
    }

private:
    QVariant _object()
    {
        OrderedVariantMap map;
        ++_at;
        _skipBlanks();
        if (_text.at(_at) == '}') {
            ++_at;
            return QVariant::fromValue(map);
        }
        while (true) {
            _skipBlanks();
            const QString key = _string().toString();
            _skipBlanks();
            ++_at; // ':'
            // A repeated key keeps its first place and takes the last value.
            map.insert(key, value());
            _skipBlanks();
            // The byte after a value is either a comma or the closing brace, so one step passes
            // both.
            if (_text.at(_at++) == '}') {
                return QVariant::fromValue(map);
            }
        }
    }

    QVariant _array()
    {
        QVariantList list;
        ++_at;
        _skipBlanks();
        if (_text.at(_at) == ']') {
            ++_at;
            return list;
        }
        while (true) {
            list.append(value());
            _skipBlanks();
            if (_text.at(_at++) == ']') {
                return list;
            }
        }
    }

    QVariant _string()
    {
        const qsizetype start = _at++;
        while (_text.at(_at) != '"') {
            _at += _text.at(_at) == '\\' ? 2 : 1;
        }
        ++_at;
        return _decodeScalar(_text.sliced(start, _at - start)).toString();
    }

    QVariant _scalar()
    {
        const qsizetype start = _at;
        while (_at < _text.size() && !QByteArrayView(",]} \t\r\n").contains(_text.at(_at))) {
            ++_at;
        }
        const QByteArrayView token = _text.sliced(start, _at - start);
        if (token == "null") {
            return {};
        }
        if (token == "true" || token == "false") {
            return token == "true";
        }
        if (!token.contains('.') && !token.contains('e') && !token.contains('E')) {
            bool ok = false;
            const qint64 integer = token.toLongLong(&ok);
            if (ok) {
                return integer;
            }
        }
        return _decodeScalar(token).toDouble();
    }

    // Wraps the token in a one-element array, so that fromJson gets a container at the top level
    // and the value comes back from index 0.
    static QJsonValue _decodeScalar(QByteArrayView token)
    {
        const QByteArray wrapped = '[' + token.toByteArray() + ']';
        return QJsonDocument::fromJson(wrapped).array().at(0);
    }

    void _skipBlanks()
    {
        while (_at < _text.size() && QByteArrayView(" \t\r\n").contains(_text.at(_at))) {
            ++_at;
        }
    }

    QByteArrayView _text;
    qsizetype _at = 0;
};

} // namespace

QVariant readOrderedJson(QByteArrayView text)
{
    QJsonParseError error{};
    // The parsed document is dropped; this pass serves only to fill error.
    QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("JSON 格式错误: ") + error.errorString());
    }
    OrderedJsonWalker walker(text);
    return walker.value();
}

} // namespace kestrix
