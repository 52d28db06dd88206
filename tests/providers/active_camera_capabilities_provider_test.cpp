/*
 * Feeds a container the connected product profile and the selected robot record one step at a
 * time, and reads the derived camera capability set after each step. The set fills once the
 * profile lists a camera under the arm that the record's arm_id names, and it empties again when
 * the profile goes.
 */
#include "kestrix_gui_core/providers/active_camera_capabilities_provider.h"

#include <gtest/gtest.h>

using namespace kestrix;

TEST(ActiveCameraCapabilitiesProvider, FollowsTheConnectedProfileAndTheSelectedArm)
{
    ProviderContainer container;
    EXPECT_TRUE(container.read(activeCameraCapabilitiesProvider).isEmpty());

    // The camera is listed under arm-a, the id that the selected record carries further down; that
    // match is what lets rgb_preview through.
    const ProductProfile profile(ProductKind::pelbay, QStringLiteral("rdk-0123456789abcdef"), {},
                                 {ProductPeripheral(QStringLiteral("cam"), QStringLiteral("camera"),
                                                    QStringLiteral("arm-a"), {QStringLiteral("rgb_preview")})});
    container.set(connectedProductProfileProvider, std::optional<ProductProfile>(profile));
    EXPECT_TRUE(container.read(activeCameraCapabilitiesProvider).isEmpty()) << "no selected arm yet";

    container.set(selectedRobotProvider,
                  std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN1")}}));
    EXPECT_TRUE(container.read(activeCameraCapabilitiesProvider).isEmpty()) << "a record without arm_id";

    container.set(selectedRobotProvider,
                  std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("arm_id"), QStringLiteral("arm-a")}}));
    EXPECT_EQ(container.read(activeCameraCapabilitiesProvider), QSet<QString>({QStringLiteral("rgb_preview")}));

    // The selected record still names arm-a here, so the empty result shows that nothing is kept
    // from the earlier profile.
    container.set(connectedProductProfileProvider, std::optional<ProductProfile>());
    EXPECT_TRUE(container.read(activeCameraCapabilitiesProvider).isEmpty());
}
