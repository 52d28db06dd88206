/*
 * Converts block programs between their value form, ordered JSON and text. Loading runs from
 * `deserialize` through `fromJson`, which hands each key to a small reader that either returns a
 * usable value or throws, and ends in the constructor. Saving goes the other way, from `toJson` to
 * `serialize`. The rules of the file format live in the readers alone: the constructor and
 * `copyWith` take their arguments as given, so code that builds a program directly has to keep the
 * limits and the unique block ids itself.
 */
#include "kestrix_gui_core/models/blocks/program.h"

#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

namespace kestrix {

namespace {

using namespace BlockParamValues;

// Stands in when a file gives no author or a blank one; the constructor does not apply it.
const QString kAnonymous = QStringLiteral("Anonymous");

QString readRequiredText(const OrderedVariantMap &json, const QString &key)
{
    const QVariant value = json.value(key);
    // A missing key, a value of another type and a blank text all become an empty string here and
    // so share one error.
    const QString trimmed = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
    if (trimmed.isEmpty()) {
        throw FormatException(QStringLiteral("程序 ") + key + QStringLiteral(" 缺失或格式错误"));
    }
    // The limit applies to the trimmed text: 256 characters with blanks around them pass, 257 do
    // not.
    if (trimmed.size() > Program::kTextLimit) {
        throw FormatException(QStringLiteral("程序 ") + key + QStringLiteral(" 过长"));
    }
    return trimmed;
}

// An absent or blank author is not an error, but a value of another type is. Because of the order
// of the checks, 300 blanks are refused as too long and do not become the fallback name.
QString readAuthor(const QVariant &value)
{
    if (isAbsent(value)) {
        return kAnonymous;
    }
    if (value.typeId() != QMetaType::QString) {
        throw FormatException(QStringLiteral("程序 author 格式错误"));
    }
    // Counted before trimming, so a file cannot hide a long text behind blanks.
    if (value.toString().size() > Program::kTextLimit) {
        throw FormatException(QStringLiteral("程序 author 过长"));
    }
    const QString trimmed = value.toString().trimmed();
    return trimmed.isEmpty() ? kAnonymous : trimmed;
}

std::optional<QString> readDescription(const QVariant &value)
{
    if (isAbsent(value)) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        throw FormatException(QStringLiteral("程序 description 格式错误"));
    }
    if (value.toString().size() > Program::kDescriptionLimit) {
        throw FormatException(QStringLiteral("程序 description 过长"));
    }
    // Returned untrimmed, so an empty or blank text stays a present description, distinct from
    // having none.
    return value.toString();
}

QList<Block> readBlocks(const QVariant &value)
{
    if (isAbsent(value)) {
        return {};
    }
    if (value.typeId() != QMetaType::QVariantList) {
        throw FormatException(QStringLiteral("程序 blocks 格式错误"));
    }
    const QVariantList elements = value.toList();
    // Checked before a single block is parsed, so an oversized list costs no parsing work. Exactly
    // 10000 blocks are accepted.
    if (elements.size() > Program::kBlockLimit) {
        throw FormatException(QStringLiteral("程序积木数量超过安全上限"));
    }
    QList<Block> result;
    result.reserve(elements.size());
    QSet<QString> ids;
    for (qsizetype index = 0; index < elements.size(); ++index) {
        const std::optional<OrderedVariantMap> element = object(elements.at(index));
        if (!element) {
            // The operator counts from 1, so the element at index 0 is reported as block 1.
            throw FormatException(QStringLiteral("第 %1 个积木块格式错误").arg(index + 1));
        }
        // An exception from the block's own reader passes through unchanged and ends the whole
        // import.
        Block block = Block::fromJson(*element);
        // Ids must be unique within a program; the later of two equal ids is the one refused.
        if (ids.contains(block.id())) {
            throw FormatException(QStringLiteral("积木块 id 重复: ") + block.id());
        }
        // Has to come before the append, which moves the block and leaves its id unspecified.
        ids.insert(block.id());
        result.append(std::move(block));
    }
    return result;
}

// None means only that the key is absent, and the constructor then fills in the current time. A
// value that is present but not a readable date text is an error and does not fall back to now.
std::optional<IsoDateTime> readTimeStamp(const OrderedVariantMap &json, const QString &key)
{
    const QVariant value = json.value(key);
    if (isAbsent(value)) {
        return std::nullopt;
    }
    const std::optional<IsoDateTime> read =
        value.typeId() == QMetaType::QString ? readIsoDateTime(value.toString()) : std::nullopt;
    if (!read) {
        throw FormatException(QStringLiteral("程序 ") + key + QStringLiteral(" 格式错误"));
    }
    return read;
}

// Whether the text is one JSON value: then the array around it holds exactly that one element.
bool isScalarJson(const QByteArray &text)
{
    QJsonParseError error{};
    // For example `3` becomes `[3]` with one element and passes. `1,2` becomes `[1,2]` with two
    // elements and an empty text becomes `[]` with none, so neither counts as a value.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

} // namespace

Program::Program(QString id, QString name, QString author, QList<Block> blocks, std::optional<QString> description,
                 std::optional<IsoDateTime> createdAt, std::optional<IsoDateTime> updatedAt)
    : _id(std::move(id)), _name(std::move(name)), _author(std::move(author)), _description(std::move(description)),
      _blocks(std::move(blocks))
{
    // The clock is read at most once, so a new program without time stamps gets two equal ones.
    // With both given it is not read at all, and the placeholder is not used by the `value_or`
    // calls below.
    const IsoDateTime now = (createdAt && updatedAt) ? IsoDateTime() : IsoDateTime::now();
    _createdAt = createdAt.value_or(now);
    _updatedAt = updatedAt.value_or(now);
}

// Each `value_or` picks the change if there is one, else the current field. For the description
// this unwraps only the outer optional: an outer value holding an empty inner one is taken as it
// is and clears the text. The update time moves on even when no change is set, so such a copy can
// compare unequal to its source.
Program Program::copyWith(const ProgramChanges &changes) const
{
    return Program(_id, changes.name.value_or(_name), changes.author.value_or(_author),
                   changes.blocks.value_or(_blocks), changes.description.value_or(_description), _createdAt,
                   IsoDateTime::now());
}

OrderedVariantMap Program::toJson() const
{
    QVariantList blockObjects;
    blockObjects.reserve(_blocks.size());
    for (const Block &block : _blocks) {
        blockObjects.append(QVariant::fromValue(block.toJson()));
    }
    // The order of these entries is the key order of the file. Without a description the key is
    // still written, with an invalid `QVariant` as its value.
    return {{QStringLiteral("id"), _id},
            {QStringLiteral("name"), _name},
            {QStringLiteral("author"), _author},
            {QStringLiteral("description"), _description ? QVariant(*_description) : QVariant()},
            {QStringLiteral("blocks"), blockObjects},
            {QStringLiteral("createdAt"), _createdAt.toText()},
            {QStringLiteral("updatedAt"), _updatedAt.toText()}};
}

QString Program::serialize() const
{
    return QString::fromUtf8(writeCompactJson(QVariant::fromValue(toJson())));
}

Program Program::fromJson(const OrderedVariantMap &json)
{
    // The fields are read one by one in this order, so a file with several mistakes reports the
    // first in this sequence: a bad id hides a bad block list.
    QString id = readRequiredText(json, QStringLiteral("id"));
    QString name = readRequiredText(json, QStringLiteral("name"));
    QString programAuthor = readAuthor(json.value(QStringLiteral("author")));
    std::optional<QString> programDescription = readDescription(json.value(QStringLiteral("description")));
    QList<Block> programBlocks = readBlocks(json.value(QStringLiteral("blocks")));
    const std::optional<IsoDateTime> createdAt = readTimeStamp(json, QStringLiteral("createdAt"));
    const std::optional<IsoDateTime> updatedAt = readTimeStamp(json, QStringLiteral("updatedAt"));
    return Program(std::move(id), std::move(name), std::move(programAuthor), std::move(programBlocks),
                   std::move(programDescription), createdAt, updatedAt);
}

Program Program::deserialize(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QVariant document;
    try {
        // Reads into ordered maps, so the key order of the file survives into the program's
        // blocks.
        document = readOrderedJson(utf8);
    } catch (const FormatException &) {
        // Qt's reader refuses a text, a number or a literal standing alone, which JSON allows: such a file is
        // valid JSON with the wrong top level, not broken JSON.
        if (isScalarJson(utf8)) {
            throw FormatException(QStringLiteral("程序文件顶层格式错误"));
        }
        // Broken JSON keeps the reader's own message.
        throw;
    }
    // Text that parses but has no object at the top, such as a list, gets the same message as a
    // lone scalar.
    const std::optional<OrderedVariantMap> json = object(document);
    if (!json) {
        throw FormatException(QStringLiteral("程序文件顶层格式错误"));
    }
    return fromJson(*json);
}

} // namespace kestrix
