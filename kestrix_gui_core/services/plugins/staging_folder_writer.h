#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestrix {

// Creates folders and files below one staging folder without ever following a link: every path is walked from
// the folder's own descriptor one component at a time (openat with O_NOFOLLOW), so neither a link that a package
// left behind nor one planted by another program can redirect a write outside it. Used on the unpacking worker
// only; owns its descriptors.
class StagingFolderWriter {
public:
    // Throws FileSystemException when the folder cannot be opened or is itself a link.
    explicit StagingFolderWriter(const QString &folder);
    ~StagingFolderWriter();
    StagingFolderWriter(const StagingFolderWriter &) = delete;
    StagingFolderWriter &operator=(const StagingFolderWriter &) = delete;

    // `relativePath` is a normalised relative path ("a/b"); "." and ".." components are refused.
    void makeDirectory(const QString &relativePath);

    // A new (or truncated) plain file, its folders created first; written with write() and closed by its
    // destructor. Files get the default mode (0644 less the umask): no permission bit comes from the package.
    class File {
    public:
        File(int descriptor, QString path) : _descriptor(descriptor), _path(std::move(path)) {}
        ~File();
        File(File &&other) noexcept;
        File(const File &) = delete;
        File &operator=(const File &) = delete;
        File &operator=(File &&) = delete;

        // Throws FileSystemException on a short or failed write.
        void write(const char *data, qint64 size);

    private:
        int _descriptor = -1;
        QString _path;
    };

    File createFile(const QString &relativePath);

private:
    // The descriptor of the folder holding `components`, created as needed; the caller closes it.
    int _openFolder(const QStringList &components, bool create) const;

    QString _folder;
    int _rootDescriptor = -1;
};

} // namespace kestrix
