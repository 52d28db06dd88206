/*
 * Checks how a registry maps channel names to QObject plug-ins that it does not own: the tests
 * keep the objects in unique_ptrs and hand over raw pointers.
 */
#include "kestrix_gui_core/platform/platform_registry.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using kestrix::PlatformRegistry;

TEST(PlatformRegistry, KeepsRegistrationOrderAndLooksUpByInterface)
{
    PlatformRegistry registry;
    auto timer = std::make_unique<QTimer>();
    auto other = std::make_unique<QObject>();
    registry.registerPlugin("kestrix/b", timer.get());
    registry.registerPlugin("kestrix/a", other.get());
    // Registering a taken name again neither moves nor repeats it, so channels() still lists
    // "kestrix/b" first and once.
    registry.registerPlugin("kestrix/b", timer.get());

    EXPECT_EQ(registry.channels(), QStringList({"kestrix/b", "kestrix/a"}));
    EXPECT_EQ(registry.lookup<QTimer>("kestrix/b"), timer.get());
    EXPECT_EQ(registry.lookup<QTimer>("kestrix/a"), nullptr) << "wrong interface is not returned";
    EXPECT_EQ(registry.lookup<QObject>("kestrix/missing"), nullptr);
}

TEST(PlatformRegistry, ForgetsAPluginThatWasDestroyed)
{
    PlatformRegistry registry;
    auto plugin = std::make_unique<QObject>();
    registry.registerPlugin("kestrix/window", plugin.get());
    EXPECT_TRUE(registry.contains("kestrix/window"));
    // Destroying the plug-in without telling the registry must be enough to free its name.
    plugin.reset();
    EXPECT_FALSE(registry.contains("kestrix/window"));
    EXPECT_EQ(registry.lookup<QObject>("kestrix/window"), nullptr);
}
