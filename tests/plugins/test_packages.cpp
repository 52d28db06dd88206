/*
 * Writes archives in memory for the extractor tests. ZIP files are laid out by hand: ZipBuilder
 * collects members in the order they are added, and bytes() turns them into local records, a
 * central directory and an end record with the help of put16, put32 and rawDeflate. Tar files come
 * from libarchive by way of writeTar, with or without gzip. bytes() changes nothing in the
 * builder, so it may be called again.
 */
#include "test_packages.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <stdexcept>

namespace kestrix::test {

namespace {

void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

// Low half first, as ZIP numbers are little-endian: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and checksum, which ZIP data must
    // not carry.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound is the worst case for this input, so the single Z_FINISH call below has room to
    // end the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray writeTar(const QList<std::pair<QByteArray, QByteArray>> &members, bool gzip)
{
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip) {
        archive_write_add_filter_gzip(writer);
    }
    // The whole archive has to fit in these 64 MiB, as libarchive writes into fixed memory here.
    std::vector<char> buffer(64 * 1024 * 1024);
    size_t used = 0;
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const auto &[name, data] : members) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        const bool folder = name.endsWith('/');
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        // Files get every permission bit, which lets a test see that the extractor drops the
        // executable one.
        archive_entry_set_perm(entry, folder ? 0755 : 0777);
        archive_entry_set_size(entry, folder ? 0 : data.size());
        archive_write_header(writer, entry);
        if (!folder) {
            archive_write_data(writer, data.constData(), size_t(data.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and the last of the gzip data, so "used" is final only
    // after it.
    archive_write_close(writer);
    archive_write_free(writer);
    return QByteArray(buffer.data(), qsizetype(used));
}

} // namespace

ZipBuilder &ZipBuilder::add(Member member)
{
    _members.append(std::move(member));
    return *this;
}

ZipBuilder &ZipBuilder::file(const QByteArray &name, const QByteArray &data)
{
    return add({.name = name, .data = data});
}

ZipBuilder &ZipBuilder::directory(const QByteArray &name)
{
    return add({.name = name, .directory = true});
}

QByteArray ZipBuilder::bytes() const
{
    QByteArray out;
    QByteArray central;
    for (const Member &member : _members) {
        const QByteArray content = member.linkTarget.isEmpty() ? member.data : member.linkTarget;
        const QByteArray stored = member.deflate ? rawDeflate(content) : content;
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size())));
        // A declared size replaces the true one in both headers, while the checksum above still
        // covers the full content.
        const quint32 uncompressed = member.declaredUncompressed.value_or(quint32(content.size()));
        // Taken before the local header is appended, because the central directory has to point at
        // the start of that header.
        const quint32 offset = quint32(out.size());
        const quint16 method = member.deflate ? 8 : 0;

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800); // UTF-8 names
        put16(out, method);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(stored.size()));
        put32(out, uncompressed);
        put16(out, quint32(member.name.size()));
        put16(out, 0);
        out.append(member.name).append(stored);

        quint32 mode = member.directory ? 040755 : 0100644;
        // A link stores its target as content, and its mode wins over the directory flag.
        if (!member.linkTarget.isEmpty()) {
            mode = 0120777;
        }
        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20); // made by Unix
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, quint32(stored.size()));
        put32(central, uncompressed);
        put16(central, quint32(member.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The upper 16 bits carry the Unix mode, which is what marks a member as a link for the
        // reader; 0x10 is the DOS folder flag.
        put32(central, (mode << 16) | (member.directory ? 0x10 : 0));
        put32(central, offset);
        central.append(member.name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count fields hold 16 bits; a larger listing states 0xffff and readers count the directory itself.
    put16(out, quint32(std::min<qsizetype>(_members.size(), 0xffff)));
    put16(out, quint32(std::min<qsizetype>(_members.size(), 0xffff)));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

QByteArray tarGzip(const QList<std::pair<QByteArray, QByteArray>> &members)
{
    return writeTar(members, true);
}

QByteArray plainTar(const QList<std::pair<QByteArray, QByteArray>> &members)
{
    return writeTar(members, false);
}

} // namespace kestrix::test
