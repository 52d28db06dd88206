#pragma once

#include "kestrix_gui_core/models/blocks/block.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// What `Program::copyWith` replaces; a field left empty keeps the program's own.
struct ProgramChanges {
    std::optional<QString> name = std::nullopt;
    std::optional<QString> author = std::nullopt;
    // Holding none (`std::optional<QString>()`) makes a copy without a description.
    std::optional<std::optional<QString>> description = std::nullopt;
    std::optional<QList<Block>> blocks = std::nullopt;
};

// A block program: its blocks in execution order with a name, an author, an optional description and two
// time stamps. An immutable value, replaced by a copy on every edit; it is what the block editor saves and
// loads as a ".arm" file and what the program store uploads. Reading a file is strict: the first broken rule
// ends the import with a `FormatException` in the operator's words, and nothing partial is returned.
class Program {
public:
    // Limits of what a file may hold.
    static constexpr qsizetype kTextLimit = 256;
    static constexpr qsizetype kDescriptionLimit = 10000;
    static constexpr qsizetype kBlockLimit = 10000;

    // Both time stamps default to now.
    Program(QString id, QString name, QString author, QList<Block> blocks = {},
            std::optional<QString> description = std::nullopt, std::optional<IsoDateTime> createdAt = std::nullopt,
            std::optional<IsoDateTime> updatedAt = std::nullopt);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &author() const { return _author; }
    const std::optional<QString> &description() const { return _description; }
    const QList<Block> &blocks() const { return _blocks; }
    const IsoDateTime &createdAt() const { return _createdAt; }
    const IsoDateTime &updatedAt() const { return _updatedAt; }

    // The same id and creation time, the update time now, and the given fields replaced.
    Program copyWith(const ProgramChanges &changes) const;

    // The program object of the file format, keys in the file's order; `serialize` writes it compactly.
    OrderedVariantMap toJson() const;
    QString serialize() const;

    static Program fromJson(const OrderedVariantMap &json);
    // Parses JSON text (its own format error for text that is not JSON), requires an object at the top.
    static Program deserialize(const QString &text);

    friend bool operator==(const Program &, const Program &) = default;

private:
    QString _id;
    QString _name;
    QString _author;
    std::optional<QString> _description;
    QList<Block> _blocks;
    IsoDateTime _createdAt;
    IsoDateTime _updatedAt;
};

} // namespace kestrix
