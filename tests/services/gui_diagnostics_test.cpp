#include "kestrix_gui_core/services/gui_diagnostics.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <utility>

using namespace kestrix;

namespace {

static_assert(noexcept(std::declval<GuiDiagnostics &>().record(QString(), QVariant())),
              "recording must never fail towards the caller");

TEST(GuiDiagnosticsHookTest, NoRecorderIsOpenInOrdinaryUse)
{
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

TEST(GuiDiagnosticsHookTest, RecordingWithoutRecorderBuildsNoDataAndNeverThrows)
{
    int builds = 0;

    EXPECT_NO_THROW(GuiDiagnostics::recordIfActive(QStringLiteral("target_dispatch"), [&] {
        ++builds;
        QVariantMap large;
        for (int i = 0; i < 10000; ++i) {
            large.insert(QString::number(i), i);
        }
        return QVariant(large);
    }));

    EXPECT_EQ(builds, 0);
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

} // namespace
