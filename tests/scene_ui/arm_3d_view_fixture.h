#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/rendering/scene_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

// Shared by the 3D view's window tests: a real window under Xvfb, frame grabs and pixel counts.
namespace kestrix::scene_ui {

inline constexpr int kWaitMs = 60000;
inline const QRgb kBackground = qRgb(0x02, 0x06, 0x17);

// A window holding the item the view draws into, built by a QML engine as the application does.
class ViewWindow {
public:
    ViewWindow(double hostWidth, double hostHeight)
    {
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            Window {
                width: 400; height: 300; visible: true; color: "black"
                Item { objectName: "host"; width: 40; height: 600 }
            })",
                          QUrl(QStringLiteral("qrc:/scene_ui_test.qml")));
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (_window) {
            _host = _window->findChild<QQuickItem *>(QStringLiteral("host"));
            _host->setSize(QSizeF(hostWidth, hostHeight));
        } else {
            ADD_FAILURE() << component.errorString().toStdString();
        }
    }

    QQuickWindow *window() const { return _window.get(); }
    QQuickItem *host() const { return _host; }

private:
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem *_host = nullptr;
};

inline bool pixelsDiffer(QRgb p, QRgb q)
{
    return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
}

inline int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            count += pixelsDiffer(a.pixel(x, y), b.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

inline int nonBackgroundPixels(const QImage &image)
{
    QImage background(image.size(), image.format());
    background.fill(kBackground);
    return differingPixels(image, background);
}

// Yellowish pixels: the half-transparent yellow of a joint's highlight shell over the grey and blue arm or
// the dark background.
inline int yellowPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int weaker = std::min(qRed(p), qGreen(p));
            count += (weaker > 90 && qBlue(p) * 2 < weaker) ? 1 : 0;
        }
    }
    return count;
}

inline QString buildFolderFile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Waits until the renderer has settled after the last change (it draws only on change, so its ticks end once
// they change nothing more) and a frame was drawn after that, then grabs the window.
inline QImage frameAfterChange(QQuickWindow &window, SceneView &renderer)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !renderer.isTicking(); }, kWaitMs));
    const qint64 target = renderer.framesDrawn() + 1;
    window.update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.framesDrawn() >= target; }, kWaitMs));
    return window.grabWindow();
}

// A container of its own and a view state built on it as the page would build it.
class Arm3DViewTest : public ::testing::Test {
protected:
    QStringList logMessages()
    {
        QStringList messages;
        for (const AppLogEntry &entry : container().read(appLogServiceProvider)->entries()) {
            messages << entry.message();
        }
        return messages;
    }

    int logCount(const QString &message) { return int(logMessages().count(message)); }

    std::unique_ptr<Arm3DViewState> makeView(ViewWindow &window, Arm3DViewState::ModelLoader loader = {},
                                             bool showVrTarget = false)
    {
        Arm3DViewState::Timings timings;
        timings.healthCheckMs = 100;
        auto state = std::make_unique<Arm3DViewState>(container(), std::move(loader), timings);
        state->setShowVrTarget(showVrTarget);
        state->setViewport(window.host());
        state->initState();
        return state;
    }

    virtual ProviderContainer &container() { return _container; }

private:
    ProviderContainer _container;
};

} // namespace kestrix::scene_ui
