// A downloaded plug-in package as the unpacking reads it: the first byte picks ZIP or gzip-compressed tar, the rest
// is the package file. Unpacks into a fresh folder with small limits, so a run stays fast; anything written
// outside that folder, or a crash, is a finding.
#include "fuzz_input.h"

#include "kestrix_gui_core/services/plugins/plugin_archive_extractor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    if (size < 1) {
        return 0;
    }
    static QTemporaryDir root;
    const QString archivePath = root.filePath(QStringLiteral("package.archive"));
    const QString staging = root.filePath(QStringLiteral("1.0.0.installing"));
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    {
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
    }
    const QString kind = data[0] % 2 == 0 ? QStringLiteral("/p.zip") : QStringLiteral("/p.tar.gz");
    PluginArchiveLimits limits;
    limits.maxUnpackedBytes = 1 << 20;
    try {
        extractPluginArchiveBlocking(archivePath, kind, staging, limits);
    } catch (const std::exception &) {
        // A refused package is a normal outcome.
    }
    // Only the package file and the staging folder may exist beside each other.
    const QStringList left = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (left.size() != 2) {
        std::abort();
    }
    return 0;
}
