#include "kestrix_gui_core/widgets/interface_font.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

QRawFont interfaceFace(bool bold)
{
    QFont font(kInterfaceFontFamily);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoFontMerging);
    return QRawFont::fromFont(font);
}

} // namespace

// The test program installs the font as the application does; installing again keeps one entry.
TEST(InterfaceFont, FollowsTheDesktopsSansFamilyOnceInTheDefaultFont)
{
    ASSERT_TRUE(installInterfaceFont());
    ASSERT_TRUE(installInterfaceFont());
    const QStringList families = QGuiApplication::font().families();
    ASSERT_EQ(families.size(), 2) << families.join(QStringLiteral(", ")).toStdString();
    EXPECT_NE(families.first(), kInterfaceFontFamily);
    EXPECT_EQ(families.last(), kInterfaceFontFamily);
}

// Both weights hold the interface's texts, including its punctuation, and are the cut face, not the full one.
TEST(InterfaceFont, HoldsTheInterfacesTextsInBothWeights)
{
    for (const bool bold : {false, true}) {
        const QRawFont face = interfaceFace(bold);
        ASSERT_TRUE(face.isValid());
        EXPECT_EQ(face.familyName(), kInterfaceFontFamily);
        EXPECT_EQ(face.weight() >= QFont::Bold, bold);
        for (const QChar character : QStringLiteral("请先连接设备，重新搜索：机械臂（左臂）")) {
            EXPECT_TRUE(face.supportsCharacter(character)) << QString(character).toStdString() << " bold " << bold;
        }
        // A rare character no text of the interface uses was cut away.
        EXPECT_FALSE(face.supportsCharacter(QChar(0x9F98)));
    }
}

// What the cut face lacks (a name the operator typed) is still drawn, by the desktop's fonts.
TEST(InterfaceFont, LeavesCharactersItLacksToTheDesktopsFonts)
{
    ASSERT_TRUE(installInterfaceFont());
    const QFontMetrics metrics(QGuiApplication::font());
    EXPECT_TRUE(metrics.inFontUcs4(0x9F98));
    EXPECT_TRUE(metrics.inFont(QChar(u'连')));
    EXPECT_TRUE(metrics.inFont(QChar(u'A')));
}
