#include "kestrix_gui_core/utils/atomic_file_io.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/huge_page_advice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <climits>
#include <unistd.h>
#endif

namespace kestrix {

namespace {

// Makes temporary names unique within the process even when two writes start in the same microsecond.
std::atomic<quint64> temporaryFileCounter{0};

constexpr qint64 kReadChunkBytes = 64 * 1024;

// Names of the temporary files of this process's writes that are still running: a sweep of their folder
// (from a write to another target, on another thread) must leave them alone. The counter in a name
// makes it unique within the process, whatever spelling of the folder a caller used.
QMutex runningWritesMutex;
QSet<QString> runningWriteNames;

// Holds a temporary file's name in runningWriteNames from before the file exists until after it is gone.
class RunningWrite {
public:
    explicit RunningWrite(const QString &temporaryPath) : _name(QFileInfo(temporaryPath).fileName())
    {
        const QMutexLocker lock(&runningWritesMutex);
        runningWriteNames.insert(_name);
    }
    ~RunningWrite()
    {
        const QMutexLocker lock(&runningWritesMutex);
        runningWriteNames.remove(_name);
    }
    RunningWrite(const RunningWrite &) = delete;
    RunningWrite &operator=(const RunningWrite &) = delete;

private:
    QString _name;
};

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString reasonText(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

qint64 microsecondsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray encodeText(const QString &contents, QStringConverter::Encoding encoding)
{
    if (encoding == QStringConverter::Utf8) {
        return contents.toUtf8();
    }
    QStringEncoder encoder(encoding);
    return encoder.encode(contents);
}

void createParentFolder(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(nativePath(parent), error);
    if (error) {
        throw FileSystemException(QStringLiteral("创建文件夹"), parent, reasonText(error));
    }
}

void writeAndSync(const QString &temporaryPath, const QByteArray &bytes)
{
    QFile file(temporaryPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemException(QStringLiteral("创建临时文件"), temporaryPath, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemException(QStringLiteral("写入文件"), temporaryPath, file.errorString());
    }
#ifdef Q_OS_UNIX
    // A rename is only atomic for readers after a crash when the data reached the disk first.
    if (::fsync(file.handle()) != 0) {
        throw FileSystemException(QStringLiteral("写入文件"), temporaryPath,
                                  reasonText(std::error_code(errno, std::generic_category())));
    }
#endif
    file.close();
}

void replaceTarget(const QString &temporaryPath, const QString &path)
{
    std::error_code error;
    std::filesystem::rename(nativePath(temporaryPath), nativePath(path), error);
    if (error) {
        throw FileSystemException(QStringLiteral("替换文件"), path, reasonText(error));
    }
}

void removeTemporaryFile(const QString &temporaryPath)
{
    std::error_code error;
    const std::filesystem::path native = nativePath(temporaryPath);
    if (std::filesystem::exists(std::filesystem::symlink_status(native))) {
        std::filesystem::remove(native, error);
    }
    if (error) {
        throw FileSystemException(QStringLiteral("删除临时文件"), temporaryPath, reasonText(error));
    }
}

// Whether the process that named a temporary file may still be writing it. Our own process is, only
// while the write is registered; another process is while it is alive (a reused process id keeps a
// leftover a little longer, which is harmless).
bool writerMayBeRunning(const QString &temporaryName, qint64 writerPid)
{
    if (writerPid == QCoreApplication::applicationPid()) {
        const QMutexLocker lock(&runningWritesMutex);
        return runningWriteNames.contains(temporaryName);
    }
#ifdef Q_OS_UNIX
    if (writerPid <= 0 || writerPid > INT_MAX) {
        return true;
    }
    return ::kill(static_cast<pid_t>(writerPid), 0) == 0 || errno != ESRCH;
#else
    return true;
#endif
}

// A write cut short by a crash or kill -9 leaves its temporary file beside the target. The folder's next
// write removes such files of our own naming pattern (target, ".tmp.", process id, microseconds,
// counter) whose writer is gone. It is a best effort: the new contents are already in place, and a
// file that cannot be removed now is tried again on the next write.
void removeAbandonedTemporaryFiles(const QString &folder)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.tmp\\.(\\d{1,19})\\.\\d{1,19}\\.\\d{1,20}$"));
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch()) {
            continue;
        }
        bool validPid = false;
        const qint64 writerPid = match.captured(1).toLongLong(&validPid);
        if (validPid && !writerMayBeRunning(name, writerPid)) {
            QFile::remove(dir.filePath(name));
        }
    }
}

void writeAtomicallyBlocking(const QString &path, const QByteArray &bytes, quint64 counter)
{
    createParentFolder(path);
    const QString temporaryPath = QStringLiteral("%1.tmp.%2.%3.%4")
                                      .arg(path)
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(microsecondsSinceEpoch())
                                      .arg(counter);
    const RunningWrite running(temporaryPath);
    try {
        writeAndSync(temporaryPath, bytes);
        replaceTarget(temporaryPath, path);
    } catch (...) {
        // The caller learns why the write failed, unless cleaning up failed too: then the leftover
        // file is the more pressing problem.
        removeTemporaryFile(temporaryPath);
        throw;
    }
    removeTemporaryFile(temporaryPath);
    removeAbandonedTemporaryFiles(QFileInfo(path).absolutePath());
}

void requirePositiveLimit(qint64 maxBytes)
{
    if (maxBytes < 1) {
        throw ArgumentException(QStringLiteral("maxBytes"), QString::number(maxBytes),
                                QStringLiteral("must be positive"));
    }
}

QByteArray readBlocking(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("打开文件"), path, file.errorString());
    }
    // A file already longer than allowed is refused before a byte is read; one that grows meanwhile is caught below.
    if (file.size() > maxBytes) {
        throw FileSizeLimitException(path, maxBytes);
    }
    QByteArray bytes;
    // The size the file has now is only a hint (it may still grow); the limit below decides.
    bytes.reserve(qsizetype(std::clamp<qint64>(file.size(), 0, maxBytes)));
    adviseHugePages(bytes.data(), bytes.capacity());
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    qint64 total = 0;
    // One byte more than allowed proves an oversize file without reading it whole.
    while (total <= maxBytes) {
        const qint64 wanted = std::min<qint64>(kReadChunkBytes, maxBytes + 1 - total);
        const qint64 got = file.read(chunk.data(), wanted);
        if (got < 0) {
            throw FileSystemException(QStringLiteral("读取文件"), path, file.errorString());
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total > maxBytes) {
            throw FileSizeLimitException(path, maxBytes);
        }
        bytes.append(chunk.constData(), got);
    }
    return bytes;
}

} // namespace

QCoro::Task<void> writeStringAtomically(QString path, QString contents, QStringConverter::Encoding encoding)
{
    const quint64 counter = temporaryFileCounter.fetch_add(1);
    QFuture<void> written = runBackgroundJob([path, contents, encoding, counter] {
        writeAtomicallyBlocking(path, encodeText(contents, encoding), counter);
    });
    co_await written;
}

void writeStringAtomicallyNow(const QString &path, const QString &contents)
{
    writeAtomicallyBlocking(path, encodeText(contents, QStringConverter::Utf8), temporaryFileCounter.fetch_add(1));
}

QCoro::Task<QByteArray> readBytesWithLimit(QString path, qint64 maxBytes)
{
    requirePositiveLimit(maxBytes);
    QFuture<QByteArray> read = runBackgroundJob([path, maxBytes] { return readBlocking(path, maxBytes); });
    co_return co_await read;
}

QByteArray readBytesWithLimitNow(const QString &path, qint64 maxBytes)
{
    requirePositiveLimit(maxBytes);
    return readBlocking(path, maxBytes);
}

QCoro::Task<QString> readStringWithLimit(QString path, qint64 maxBytes)
{
    QCoro::Task<QByteArray> reading = readBytesWithLimit(path, maxBytes);
    const QByteArray bytes = co_await std::move(reading);
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatException(QStringLiteral("文件不是有效的 UTF-8 文本：%1").arg(path));
    }
    co_return text;
}

} // namespace kestrix
