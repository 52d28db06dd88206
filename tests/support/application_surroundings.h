#pragma once

#include "host/plugins/generated_plugin_registrant.h"
#include "kestrix_gui_core/platform/platform_registry.h"

#include <QByteArray>
#include <QObject>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace kestrix::testing {

// What the real application finds around it when a test program starts it: home and the XDG folders inside a
// temporary folder, with `Diagnostics::recorded` the diagnostics recorder writing into a temporary folder of its
// own, and the host's plug-ins registered for the view. Everything is put back when it goes; it must be made
// before the application starts and go before the view does.
class ApplicationSurroundings {
public:
    enum class Diagnostics { off, recorded };

    explicit ApplicationSurroundings(QQuickView &view, Diagnostics diagnostics = Diagnostics::off)
    {
        for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            _redirect(variable, homeFilePath(QString::fromUtf8(variable)));
        }
        if (diagnostics == Diagnostics::recorded) {
            _diagnostics.emplace();
            _redirect("KESTRIX_GUI_DIAGNOSTICS_DIR", _diagnostics->path());
        }
        host::registerGeneratedPlugins(PlatformRegistry::instance(), view, &_plugins);
    }

    ~ApplicationSurroundings()
    {
        for (const QString &channel : PlatformRegistry::instance().channels()) {
            PlatformRegistry::instance().unregisterPlugin(channel);
        }
        for (const auto &[variable, value] : _saved) {
            qputenv(variable, value);
        }
    }

    ApplicationSurroundings(const ApplicationSurroundings &) = delete;
    ApplicationSurroundings &operator=(const ApplicationSurroundings &) = delete;

    bool isValid() const { return _home.isValid() && (!_diagnostics || _diagnostics->isValid()); }
    QString homePath() const { return _home.path(); }
    QString homeFilePath(const QString &name) const { return _home.filePath(name); }
    // Empty unless the recorder was asked for.
    QString diagnosticsPath() const { return _diagnostics ? _diagnostics->path() : QString(); }

private:
    void _redirect(const char *variable, const QString &path)
    {
        _saved.emplace_back(variable, qgetenv(variable));
        qputenv(variable, path.toUtf8());
    }

    QTemporaryDir _home;
    std::optional<QTemporaryDir> _diagnostics;
    std::vector<std::pair<const char *, QByteArray>> _saved;
    QObject _plugins;
};

} // namespace kestrix::testing
