/*
 * Turns the relative paths of package entries into folders and files below one root. Each call
 * first checks the path text, then walks down from a duplicate of the root descriptor, creating
 * folders as needed, so calls do not depend on one another and may come in any order. createFile
 * hands out a File that owns its own descriptor and takes the content piece by piece. Failures of
 * the system calls surface as FileSystemException with the path reached so far.
 */
#include "kestrix_gui_core/services/plugins/staging_folder_writer.h"

#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrix {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Reads errno, so it must run before another call can overwrite the value.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Empty parts are dropped: "/a//b/" becomes a, b, which puts an absolute path below the root as
// well. "a/../b" throws.
QStringList componentsOf(const QString &relativePath)
{
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (component == QLatin1String(".") || component == QLatin1String("..")) {
            throw FileSystemException(QStringLiteral("解压插件包"), relativePath, QStringLiteral("路径包含 . 或 .."));
        }
    }
    // createFile takes the last component off this list, so it must not be empty; "" and "///"
    // both end here.
    if (components.isEmpty()) {
        throw FileSystemException(QStringLiteral("解压插件包"), relativePath, QStringLiteral("路径为空"));
    }
    return components;
}

// Opens a folder below `parent`, creating it first when asked; a link, a file or anything else in its place
// fails (O_NOFOLLOW | O_DIRECTORY).
int openChildFolder(int parent, const QByteArray &name, bool create, const QString &path)
{
    // EEXIST is no failure: several entries share a parent folder. Whether the existing thing
    // really is a folder is decided by the openat below.
    if (create && ::mkdirat(parent, name.constData(), kFolderMode) != 0 && errno != EEXIST) {
        throw FileSystemException(QStringLiteral("创建文件夹"), path, errnoText());
    }
    const int descriptor = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        throw FileSystemException(QStringLiteral("打开文件夹"), path, errnoText());
    }
    return descriptor;
}

} // namespace

StagingFolderWriter::StagingFolderWriter(const QString &folder) : _folder(folder)
{
    // O_NOFOLLOW covers just the last part of this path; links in the folders above it are still
    // followed.
    _rootDescriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_rootDescriptor < 0) {
        throw FileSystemException(QStringLiteral("打开文件夹"), folder, errnoText());
    }
}

StagingFolderWriter::~StagingFolderWriter()
{
    if (_rootDescriptor >= 0) {
        ::close(_rootDescriptor);
    }
}

int StagingFolderWriter::_openFolder(const QStringList &components, bool create) const
{
    // The walk closes each descriptor it leaves, so it starts on a duplicate and the root stays
    // open. With no components, the duplicate itself is returned for the caller to close.
    int current = ::dup(_rootDescriptor);
    if (current < 0) {
        throw FileSystemException(QStringLiteral("打开文件夹"), _folder, errnoText());
    }
    QString path = _folder;
    for (const QString &component : components) {
        path += QLatin1Char('/') + component;
        int next = -1;
        try {
            next = openChildFolder(current, QFile::encodeName(component), create, path);
        } catch (...) {
            ::close(current);
            throw;
        }
        ::close(current);
        current = next;
    }
    return current;
}

void StagingFolderWriter::makeDirectory(const QString &relativePath)
{
    ::close(_openFolder(componentsOf(relativePath), true));
}

StagingFolderWriter::File StagingFolderWriter::createFile(const QString &relativePath)
{
    QStringList components = componentsOf(relativePath);
    const QString name = components.takeLast();
    const int parent = _openFolder(components, true);
    // A second entry with the same path empties the file and replaces its content; the mode
    // applies just when the file is created.
    const int descriptor = ::openat(parent, QFile::encodeName(name).constData(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    // close may change errno, so the result of the open is saved first.
    const int openError = errno;
    ::close(parent);
    const QString path = _folder + QLatin1Char('/') + relativePath;
    if (descriptor < 0) {
        errno = openError;
        throw FileSystemException(QStringLiteral("创建文件"), path, errnoText());
    }
    // O_NONBLOCK keeps a FIFO in the way from blocking the open; a FIFO or device is then refused here.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw FileSystemException(QStringLiteral("创建文件"), path, QStringLiteral("不是普通文件"));
    }
    return File(descriptor, path);
}

StagingFolderWriter::File::~File()
{
    if (_descriptor >= 0) {
        ::close(_descriptor);
    }
}

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
StagingFolderWriter::File::File(File &&other) noexcept
    : _descriptor(std::exchange(other._descriptor, -1)), _path(std::move(other._path))
{
}

void StagingFolderWriter::File::write(const char *data, qint64 size)
{
    // write may accept less than asked: of 10000 bytes with 4096 taken, the next round offers the
    // remaining 5904.
    while (size > 0) {
        const ssize_t written = ::write(_descriptor, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw FileSystemException(QStringLiteral("写入文件"), _path, errnoText());
        }
        data += written;
        size -= written;
    }
}

} // namespace kestrix
