/*
 * Unpacks a zip or gzip-compressed tar package into a staging folder with libarchive, on a worker
 * thread. The package is read twice: the first pass lists and validates all it finds, and only
 * then does the second reopen it and write. Declared sizes can be missing or false, so the second
 * pass repeats the entry checks and counts the bytes that really come out. Violations and read
 * errors end the job with an exception.
 */
#include "kestrix_gui_core/services/plugins/plugin_archive_extractor.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/services/plugins/staging_folder_writer.h"

#include "kestrix_gui_core/utils/background_job.h"

#include <QFile>
#include <QFuture>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>

namespace kestrix {

namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;

enum class PackageKind { zip, tarGzip };

// The address decides the format, not the content or the local file name. The comparison is
// case-sensitive, so the caller must pass the path in lower case.
PackageKind packageKindOf(const QString &lowerCaseUrlPath)
{
    if (lowerCaseUrlPath.endsWith(QLatin1String(".zip"))) {
        return PackageKind::zip;
    }
    if (lowerCaseUrlPath.endsWith(QLatin1String(".tar.gz")) || lowerCaseUrlPath.endsWith(QLatin1String(".tgz"))) {
        return PackageKind::tarGzip;
    }
    throw WorkstationPluginManagerException(QStringLiteral("暂不支持的插件包格式"));
}

[[noreturn]] void throwReaderFailure(archive *reader)
{
    // The text belongs to the reader and may be null. It is copied into the message before
    // unwinding frees the reader.
    const char *text = archive_error_string(reader);
    throw WorkstationPluginManagerException(QStringLiteral("插件包读取失败: ") +
                                            (text ? QString::fromUtf8(text) : QStringLiteral("未知错误")));
}

[[noreturn]] void throwUnpackedLimit(qint64 limit)
{
    throw WorkstationPluginManagerException(QStringLiteral("插件解压后大小超过上限: %1 字节").arg(limit));
}

// Frees the reader on every way out, including the exceptions thrown halfway through a pass;
// archive_read_free also closes the file.
struct ReaderDeleter {
    void operator()(archive *reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// Only the one format the address names is enabled, so a package cannot smuggle another format past the check.
Reader openReader(const QString &path, PackageKind kind)
{
    Reader reader(archive_read_new());
    if (kind == PackageKind::zip) {
        archive_read_support_format_zip(reader.get());
    } else {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    }
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), kReadBlockBytes) != ARCHIVE_OK) {
        throwReaderFailure(reader.get());
    }
    return reader;
}

// False at the end of the package.
bool nextHeader(archive *reader, archive_entry **entry)
{
    // libarchive's error codes are negative and fall with severity, so warnings are accepted and
    // anything worse throws.
    const int status = archive_read_next_header(reader, entry);
    if (status == ARCHIVE_EOF) {
        return false;
    }
    if (status < ARCHIVE_WARN) {
        throwReaderFailure(reader);
    }
    return true;
}

// Enabling gzip does not demand it: libarchive also reads an uncompressed tar through its
// pass-through filter. A package named .tgz must therefore show gzip among its active filters.
void requireGzipFilter(archive *reader, PackageKind kind)
{
    if (kind != PackageKind::tarGzip) {
        return;
    }
    for (int index = 0; index < archive_filter_count(reader); ++index) {
        if (archive_filter_code(reader, index) == ARCHIVE_FILTER_GZIP) {
            return;
        }
    }
    throw WorkstationPluginManagerException(QStringLiteral("暂不支持的插件包格式"));
}

// Prefers the UTF-8 form and falls back to the raw bytes in the local file name encoding. An entry
// without a name yields an empty string, which the path check refuses.
QString nameOf(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry)) {
        return QString::fromUtf8(utf8);
    }
    const char *raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

PluginArchiveEntry describe(archive_entry *entry)
{
    PluginArchiveEntry described;
    described.name = nameOf(entry);
    const mode_t type = archive_entry_filetype(entry);
    // Hard links are tested first because a tar entry for one can carry the type of a regular file
    // and would otherwise pass as a file.
    if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
        described.kind = PluginArchiveEntry::Kind::link;
    } else if (type == AE_IFDIR) {
        described.kind = PluginArchiveEntry::Kind::directory;
    } else if (type == AE_IFREG) {
        described.kind = PluginArchiveEntry::Kind::file;
    } else {
        described.kind = PluginArchiveEntry::Kind::other;
    }
    // Some packages give no size ahead of the data. It then stays unset and counts as 0 in the
    // listing, leaving the limit to the writing pass.
    if (archive_entry_size_is_set(entry)) {
        described.declaredSize = archive_entry_size(entry);
    }
    return described;
}

// The decompressed tar stream may hold the files plus the headers of the most entries allowed.
void requireStreamWithinBound(archive *reader, PackageKind kind, const PluginArchiveLimits &limits)
{
    // Filter 0 is the one nearest the format reader, so its count is the decompressed tar stream.
    // Zip compresses its entries individually, so there this count would say nothing about
    // unpacked size.
    if (kind == PackageKind::tarGzip &&
        archive_filter_bytes(reader, 0) > limits.maxUnpackedBytes + PluginArchiveLimits::kTarOverheadBytes) {
        throw WorkstationPluginManagerException(QStringLiteral("插件解压后大小超过上限"));
    }
}

// The first pass: the listing, read without writing anything. It stops early once the listing is already
// refused (one entry too many, or declared sizes past the limit), so a hostile package cannot make it decompress
// far more than the limit allows.
QList<PluginArchiveEntry> listEntries(const QString &path, PackageKind kind, const PluginArchiveLimits &limits)
{
    const Reader reader = openReader(path, kind);
    QList<PluginArchiveEntry> entries;
    qint64 declaredFileBytes = 0;
    archive_entry *entry = nullptr;
    while (nextHeader(reader.get(), &entry)) {
        requireGzipFilter(reader.get(), kind);
        entries.append(describe(entry));
        const PluginArchiveEntry &listed = entries.last();
        if (listed.kind == PluginArchiveEntry::Kind::file && listed.declaredSize.value_or(0) > 0) {
            // Capping each size at one past the limit keeps the sum from wrapping yet still trips
            // the check: with a limit of 100, a declared size of billions adds 101.
            declaredFileBytes += std::min(*listed.declaredSize, limits.maxUnpackedBytes + 1);
        }
        // The offending entry is already in the list when the loop stops, so the validation that
        // follows sees it and throws.
        if (entries.size() > PluginArchiveLimits::kMaxEntries || declaredFileBytes > limits.maxUnpackedBytes) {
            break;
        }
        // Skipping the data of a gzip tar still decompresses it, which is why the stream bound is
        // checked after each entry.
        if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
            throwReaderFailure(reader.get());
        }
        requireStreamWithinBound(reader.get(), kind, limits);
    }
    return entries;
}

// The total is passed by reference and runs on across entries, so the limit holds for the whole
// package rather than for one file.
void writeEntryData(archive *reader, StagingFolderWriter::File &file, qint64 &writtenTotal, qint64 limit)
{
    std::array<char, kReadBlockBytes> buffer{};
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
        if (read < 0) {
            throwReaderFailure(reader);
        }
        if (read == 0) {
            return;
        }
        // Checked before the block is written: with a limit of 100 and 90 written, a block of 20
        // exceeds the remaining 10 and throws.
        if (read > limit - writtenTotal) {
            throwUnpackedLimit(limit);
        }
        file.write(buffer.data(), read);
        writtenTotal += read;
    }
}

// The second pass: every entry checked again (the listing already passed) and written.
void writeEntries(const QString &path, PackageKind kind, const QString &stagingFolder,
                  const PluginArchiveLimits &limits)
{
    // The first reader has moved through the package and reads forward only, so this pass opens a
    // new one.
    const Reader reader = openReader(path, kind);
    StagingFolderWriter writer(stagingFolder);
    qint64 writtenTotal = 0;
    int count = 0;
    archive_entry *entry = nullptr;
    while (nextHeader(reader.get(), &entry)) {
        const PluginArchiveEntry described = describe(entry);
        // A list of one entry checks only that entry's kind, name and size. The limits across
        // entries are kept by count and writtenTotal.
        validateRemoteArchive({described}, limits.maxUnpackedBytes);
        if (++count > PluginArchiveLimits::kMaxEntries) {
            throw WorkstationPluginManagerException(
                QStringLiteral("插件压缩包文件数量超过上限: %1").arg(PluginArchiveLimits::kMaxEntries));
        }
        // Can be dereferenced because the validation above throws for a name without a normalised
        // path.
        const QString relativePath = *normalizedPluginArchivePath(described.name);
        if (described.kind == PluginArchiveEntry::Kind::directory) {
            writer.makeDirectory(relativePath);
            continue;
        }
        StagingFolderWriter::File file = writer.createFile(relativePath);
        writeEntryData(reader.get(), file, writtenTotal, limits.maxUnpackedBytes);
        requireStreamWithinBound(reader.get(), kind, limits);
    }
}

} // namespace

void extractPluginArchiveBlocking(const QString &archivePath, const QString &lowerCaseUrlPath,
                                  const QString &stagingFolder, const PluginArchiveLimits &limits)
{
    const PackageKind kind = packageKindOf(lowerCaseUrlPath);
    // The listing must pass before writeEntries starts, so an unsafe entry at the very end of a
    // package stops it before the staging folder is touched.
    validateRemoteArchive(listEntries(archivePath, kind, limits), limits.maxUnpackedBytes);
    writeEntries(archivePath, kind, stagingFolder, limits);
}

// The arguments are taken by value and copied again into the job, as neither the coroutine nor the
// worker may depend on the caller's strings staying alive.
QCoro::Task<void> extractPluginArchive(QString archivePath, QString lowerCaseUrlPath, QString stagingFolder,
                                       PluginArchiveLimits limits)
{
    // A worker of its own: an unpacking of minutes must not hold a thread that the shared pool's short jobs
    // (settings, logs) wait for. The pool outlives the job because the coroutine waits for it.
    QThreadPool worker;
    // One thread is enough for the single job.
    worker.setMaxThreadCount(1);
    QFuture<void> unpacking = runBackgroundJob(
        [archivePath, lowerCaseUrlPath, stagingFolder, limits] {
            extractPluginArchiveBlocking(archivePath, lowerCaseUrlPath, stagingFolder, limits);
        },
        &worker);
    co_await unpacking;
}

} // namespace kestrix
