/*
 * Checks the product providers in new containers: the product description throws until the host
 * overrides it, and the connected profile and controller address start without a value. The
 * override is handed to the container's constructor, whereas the address is set later like
 * ordinary state.
 */
#include "kestrix_gui_core/providers/product_providers.h"

#include <gtest/gtest.h>

using namespace kestrix;

TEST(ProductProviders, ProductDescriptionMustComeFromTheHost)
{
    ProviderContainer bare;
    try {
        bare.read(productAppSpecProvider);
        // Reached only if the read did not throw. FAIL records the failure and returns, so the
        // catch below cannot swallow it.
        FAIL() << "reading without an override must fail";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "The product host must provide ProductAppSpec");
    }

    const ProductAppSpec spec(ProductKind::pelbay, "Brenvoy Pelbay", "Brenvoy-Pelbay", "gui-pelbay",
                              "https://updates.example.invalid/hardware-pelbay/current/manifest.json");
    ProviderContainer container({ProviderOverride::withValue(productAppSpecProvider, spec)});
    EXPECT_EQ(container.read(productAppSpecProvider), spec);
}

TEST(ProductProviders, ConnectedControllerStartsUnknown)
{
    ProviderContainer container;
    EXPECT_FALSE(container.read(connectedProductProfileProvider).has_value());
    EXPECT_FALSE(container.read(connectedControllerIpProvider).has_value());
    container.set(connectedControllerIpProvider, std::optional<QString>(QStringLiteral("10.0.0.5")));
    EXPECT_EQ(container.read(connectedControllerIpProvider), QStringLiteral("10.0.0.5"));
}
