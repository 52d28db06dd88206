/*
 * Builds catalogue JSON from the inside out: an entry goes into a package, the package into a
 * manifest under one platform key, and manifests into the text that the parser or the test server
 * is given. The default documents have to pass the parser as they stand, since the refusal tests
 * change one place and expect the message of exactly that rule.
 */
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace kestrix::test {

// Catalogue documents for the plug-in tests: one valid plug-in that each case changes in one place.
inline QJsonObject validEntryJson()
{
    return QJsonObject{
        {QStringLiteral("command"), QStringLiteral("${bundleRoot}/bin/tool")},
        {QStringLiteral("healthUrl"), QStringLiteral("http://127.0.0.1:9000/health")},
    };
}

// A package with a url needs a digest of 64 hex digits and a size above zero, or the parser
// refuses it.
inline QJsonObject remotePackageJson(const QString &url = QStringLiteral("https://127.0.0.1/tool.zip"))
{
    return QJsonObject{
        {QStringLiteral("url"), url},
        {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
        {QStringLiteral("size"), 2048},
        {QStringLiteral("entry"), validEntryJson()},
    };
}

inline QJsonObject validManifestJson(const QString &platformKey = QStringLiteral("linux"))
{
    return QJsonObject{
        {QStringLiteral("pluginId"), QStringLiteral("tool")},
        {QStringLiteral("name"), QStringLiteral("Tool")},
        {QStringLiteral("version"), QStringLiteral("1.0.0")},
        {QStringLiteral("description"), QStringLiteral("A tool")},
        {QStringLiteral("category"), QStringLiteral("native_helper")},
        {QStringLiteral("platforms"), QJsonObject{{platformKey, remotePackageJson()}}},
    };
}

inline QByteArray catalogText(const QJsonArray &plugins)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("plugins"), plugins}}).toJson(QJsonDocument::Compact);
}

} // namespace kestrix::test
