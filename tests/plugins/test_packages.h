#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix::test {

// Builds ZIP files byte by byte, so a test can write what no well-behaved tool writes: names with "..", drive
// letters or backslashes, links, and sizes that understate the data.
class ZipBuilder {
public:
    struct Member {
        QByteArray name;
        QByteArray data;
        bool deflate = false;
        bool directory = false;
        QByteArray linkTarget;                       // a symbolic link (Unix mode in the external attributes)
        std::optional<quint32> declaredUncompressed; // instead of the data's size
    };

    ZipBuilder &add(Member member);
    ZipBuilder &file(const QByteArray &name, const QByteArray &data);
    ZipBuilder &directory(const QByteArray &name);
    QByteArray bytes() const;

private:
    QList<Member> _members;
};

// A gzip-compressed tar file (pax) of plain files and folders, written with libarchive. A name ending in "/" is a
// folder.
QByteArray tarGzip(const QList<std::pair<QByteArray, QByteArray>> &members);
// The same members, uncompressed.
QByteArray plainTar(const QList<std::pair<QByteArray, QByteArray>> &members);

} // namespace kestrix::test
