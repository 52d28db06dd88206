/*
 * Checks which name is shown for a robot when several sources offer one: a name it acknowledged,
 * the name it advertises, a local alias, and at last its serial. Acknowledged names and aliases
 * are looked up by serial in maps, while the advertised name is passed in directly.
 */
#include "kestrix_gui_core/models/robot_display_name.h"

#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

TEST(RobotDisplayName, PrefersAcknowledgedThenAdvertisedThenAliasThenSerial)
{
    const QString serial = QStringLiteral("SN-1");
    struct Row {
        const char *name;
        std::optional<QString> acknowledged;
        std::optional<QString> remote;
        std::optional<QString> alias;
        QString expected;
    };
    // Blank names are not treated alike. A blank acknowledged name ends the search and shows the
    // serial, even though an advertised name and an alias exist, whereas a blank advertised name
    // lets the alias take over. The chosen name is trimmed.
    const std::vector<Row> rows{
        {"acknowledged wins, trimmed", QStringLiteral("  新名字 "), QStringLiteral("旧名字"), QStringLiteral("别名"),
         QStringLiteral("新名字")},
        {"a blank acknowledged name shows the serial", QStringLiteral("   "), QStringLiteral("旧名字"),
         QStringLiteral("别名"), serial},
        {"advertised before the alias", std::nullopt, QStringLiteral(" 左臂 "), QStringLiteral("别名"),
         QStringLiteral("左臂")},
        {"a blank advertised name gives way to the alias", std::nullopt, QStringLiteral("  "), QStringLiteral(" 别名 "),
         QStringLiteral("别名")},
        {"no advertised name: the alias", std::nullopt, std::nullopt, QStringLiteral("别名"), QStringLiteral("别名")},
        {"a blank alias: the serial", std::nullopt, std::nullopt, QStringLiteral("  "), serial},
        {"nothing: the serial", std::nullopt, std::nullopt, std::nullopt, serial},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both maps start with an entry for another serial, so a lookup that ignored the serial
        // would pick up a wrong name.
        QMap<QString, QString> acknowledged{{QStringLiteral("SN-2"), QStringLiteral("其他")}};
        QMap<QString, QString> aliases{{QStringLiteral("SN-2"), QStringLiteral("其他别名")}};
        // An empty optional leaves the serial out of the map, which is different from storing a
        // blank name under it.
        if (row.acknowledged) {
            acknowledged.insert(serial, *row.acknowledged);
        }
        if (row.alias) {
            aliases.insert(serial, *row.alias);
        }
        EXPECT_EQ(resolveRobotDisplayName(acknowledged, aliases, row.remote, serial), row.expected);
    }
}
