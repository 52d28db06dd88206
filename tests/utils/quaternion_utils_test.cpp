#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/quaternion_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrix;

namespace {

void expectQuat(const Quat &actual, const Quat &expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
    EXPECT_NEAR(actual.w(), expected.w(), tolerance);
}

Quat aboutZ(double radians)
{
    return Quat(0, 0, std::sin(radians / 2), std::cos(radians / 2));
}

} // namespace

TEST(Quat, IdentityOnEitherSideGivesTheOtherOperandExactly)
{
    const Quat identity(0, 0, 0, 1);
    const Quat q(0.1, -0.7, 2.5, 0.3);
    EXPECT_EQ(identity * q, q);
    EXPECT_EQ(q * identity, q);
}

TEST(Quat, ProductIsTheHamiltonProductLeftFirst)
{
    const Quat a(1, 2, 3, 4);
    const Quat b(5, 6, 7, 8);
    // x = w1x2 + x1w2 + y1z2 - z1y2 ... written out for these values.
    EXPECT_EQ(a * b, Quat(24, 48, 48, -6));
    EXPECT_EQ(b * a, Quat(32, 32, 56, -6));
}

TEST(Quat, TwoQuarterTurnsAboutZMakeAHalfTurn)
{
    expectQuat(aboutZ(std::numbers::pi / 2) * aboutZ(std::numbers::pi / 2), aboutZ(std::numbers::pi));
}

TEST(Quat, InverseIsTheConjugateWithoutNormalising)
{
    EXPECT_EQ(Quat(1, 2, 3, 4).inverse(), Quat(-1, -2, -3, 4));
    const Quat unit(0.5, 0.5, 0.5, 0.5);
    expectQuat(unit * unit.inverse(), Quat(0, 0, 0, 1));
}

TEST(QuatFromMap, AbsentAndNullEntriesTakeTheIdentityDefaults)
{
    EXPECT_EQ(quatFromMap(QVariantMap{}), Quat(0, 0, 0, 1));
    EXPECT_EQ(quatFromMap(QVariantMap{{"qx", QVariant::fromValue(nullptr)}, {"qw", QVariant()}}), Quat(0, 0, 0, 1));
    EXPECT_EQ(quatFromMap(QJsonObject{}), Quat(0, 0, 0, 1));
    EXPECT_EQ(quatFromMap(QJsonObject{{"qz", QJsonValue::Null}}), Quat(0, 0, 0, 1));
}

TEST(QuatFromMap, NumbersAreTakenAsTheyAreWithoutNormalising)
{
    EXPECT_EQ(quatFromMap(QVariantMap{{"qw", 0}}), Quat(0, 0, 0, 0));
    EXPECT_EQ(quatFromMap(QVariantMap{{"qx", 1}}), Quat(1.0, 0, 0, 1));
    EXPECT_EQ(quatFromMap(QVariantMap{{"qx", 0.5}, {"qy", qint64(2)}, {"qz", 1.5f}, {"qw", 3u}, {"other", "x"}}),
              Quat(0.5, 2, 1.5, 3));
    EXPECT_EQ(quatFromMap(QJsonObject{{"qx", 1}, {"qy", 0.25}}), Quat(1, 0.25, 0, 1));
}

TEST(QuatFromMap, AnythingButANumberIsATypeError)
{
    const QVariant bad[] = {QVariant("0.5"), QVariant(true), QVariant(QVariantList{1})};
    for (const QVariant &value : bad) {
        EXPECT_THROW(quatFromMap(QVariantMap{{"qy", value}}), FormatException) << value.typeName();
    }
    try {
        quatFromMap(QJsonObject{{"qw", "1"}});
        FAIL() << "no error";
    } catch (const FormatException &error) {
        EXPECT_TRUE(error.message().contains("qw"));
    }
}
