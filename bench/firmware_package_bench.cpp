// Downloading and checking a firmware package as an update run does (streamed over loopback HTTPS to a ".part"
// file, then its SHA-256 read back from the file), beside QCryptographicHash over the same file, the least any
// check of a downloaded package costs. Prints both times, their ratio and the growth of the process's peak memory
// from the same run. The package size in MiB is a parameter (default 1024):
// FIRMWARE_BENCH_PACKAGE_MIB=1024 build/release/bench/firmware_package_bench
// The package is served from a generated pattern (never whole in memory) and written under /tmp, deleted after
// every iteration.
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/services/firmware_ota_service.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace kestrix {
namespace {

// Length of the pattern and also the step in which it is hashed, sent and written. These loops
// must all start each step at the pattern's first byte, or the digests no longer match.
constexpr qint64 kPieceBytes = 256 * 1024;
// Limit on bytes waiting in one socket. It is checked before a write, so the total can pass it by
// less than one piece: just under 2 MiB still admits another 256 KiB.
constexpr qint64 kMaxBuffered = 2 * 1024 * 1024;

qint64 packageBytes()
{
    // An unset, non-numeric, zero or negative value reads as no choice and gives 1024 MiB, which
    // is 1073741824 bytes. The 64-bit type keeps sizes of 2 GiB and more from overflowing.
    const qint64 mebibytes = qEnvironmentVariableIntValue("FIRMWARE_BENCH_PACKAGE_MIB");
    return (mebibytes > 0 ? mebibytes : 1024) * 1024 * 1024;
}

// The package's bytes from `offset`: a pattern that repeats every piece, so it is never held whole.
const QByteArray &patternPiece()
{
    // Built on the first call and shared afterwards. The bytes start 7, 138, 18: for i = 2, 2 *
    // 131 + 7 is 269, and 269 % 251 is 18.
    static const QByteArray piece = [] {
        QByteArray bytes(kPieceBytes, Qt::Uninitialized);
        for (qint64 i = 0; i < kPieceBytes; ++i) {
            bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        }
        return bytes;
    }();
    return piece;
}

// Computes the digest the manifest promises without a file, by feeding the same piece again and
// again. The last step takes just the bytes left.
QString patternSha256(qint64 size)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (qint64 left = size; left > 0; left -= kPieceBytes) {
        digest.addData(QByteArrayView(patternPiece()).first(std::min(left, kPieceBytes)));
    }
    return QString::fromLatin1(digest.result().toHex());
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is freed.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An HTTPS server on loopback that answers every request with the pattern package, written as the socket drains.
class PackageServer : public QObject {
public:
    PackageServer(const QSslConfiguration &tls, qint64 size) : _size(size)
    {
        _server.setSslConfiguration(tls);
        // The signal is emitted once a connection is in the queue, so nextPendingConnection()
        // finds it there.
        connect(&_server, &QTcpServer::pendingConnectionAvailable, this, &PackageServer::_accept);
        _server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/package.tar.gz").arg(_server.serverPort())); }

private:
    void _accept()
    {
        while (QTcpSocket *next = _server.nextPendingConnection()) {
            // The cast holds because QSslServer queues QSslSocket objects behind the QTcpSocket
            // interface.
            auto *socket = static_cast<QSslSocket *>(next);
            auto request = std::make_shared<QByteArray>();
            // Progress of this connection: -1 until the response header is written, then the count
            // of body bytes handed to the socket. The handlers share it, and it goes away with
            // them.
            auto sent = std::make_shared<qint64>(-1);
            const auto pump = [this, socket, sent] {
                // Fills the socket up to the limit and returns; the next drained bytes call it
                // again. Both counts are needed, as data may wait in plain form or already
                // encrypted. At -1 it does nothing, so writes during the handshake send no body.
                while (*sent >= 0 && *sent < _size &&
                       socket->encryptedBytesToWrite() + socket->bytesToWrite() < kMaxBuffered) {
                    const qint64 piece = std::min(kPieceBytes, _size - *sent);
                    socket->write(patternPiece().constData(), piece);
                    *sent += piece;
                }
            };
            connect(socket, &QSslSocket::readyRead, socket, [socket, request, sent, pump, this] {
                request->append(socket->readAll());
                // The request may arrive in several reads, so it is collected until the blank line
                // that ends its header. The -1 test keeps a later read from starting a second
                // response.
                if (*sent < 0 && request->contains("\r\n\r\n")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                  QByteArray::number(_size) + "\r\nConnection: close\r\n\r\n");
                    *sent = 0;
                    pump();
                }
            });
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QSslServer _server;
    qint64 _size;
};

// Everything both benchmarks share, built once outside their timed loops. When error is set, the
// server, manifest and service were not made, so a benchmark must check it before touching them.
struct Setup {
    Setup() : size(packageBytes())
    {
        if (!authority.isValid()) {
            error = authority.error().toStdString();
            return;
        }
        // The server has to listen before the manifest is built, because the package address
        // contains its port.
        server = std::make_unique<PackageServer>(authority.serverConfiguration({"IP:127.0.0.1"}), size);
        const QJsonObject component{
            {"targetPlatform", "rpi5"},      {"name", "kestrix-rpi"}, {"arch", "arm64"},
            {"sha256", patternSha256(size)}, {"size", size},          {"url", server->url().toString()}};
        const QJsonObject manifestJson{{"product", "pelbay"},
                                       {"channel", "hardware-pelbay"},
                                       {"version", "2.5.0"},
                                       {"components", QJsonArray{component}},
                                       {"minBootstrapVersion", "2.0.0"}};
        // The manifest goes through JSON text because fromJson takes the ordered map that
        // readOrderedJson produces. The platform passed here matches the component's
        // "targetPlatform".
        manifest.emplace(FirmwareOtaManifest::fromJson(
            readOrderedJson(QJsonDocument(manifestJson).toJson()).value<OrderedVariantMap>(), "pelbay", "rpi5"));
        FirmwareOtaService::Options options;
        options.temporaryFolder = [] { return QStringLiteral("/tmp"); };
        // Lets the service accept the loopback server, whose TLS configuration comes from this
        // same test authority.
        options.extraCaCertificates = {authority.caCertificate()};
        // Nothing is fetched from this manifest address here: the benchmarks pass the manifest
        // built above.
        service = std::make_unique<FirmwareOtaService>(QUrl(QStringLiteral("https://127.0.0.1/m.json")),
                                                       FirmwareOtaService::kProduct, std::move(options));
        // A file of the same bytes for the bare digest.
        QFile file(hashFolder.filePath(QStringLiteral("package.bin")));
        file.open(QIODevice::WriteOnly);
        // Writes the pieces in the order the server sends them, so this file has the manifest's
        // digest too. It stays for the whole run, so the disk holds a second copy while a download
        // is in progress.
        for (qint64 left = size; left > 0; left -= kPieceBytes) {
            file.write(patternPiece().constData(), std::min(left, kPieceBytes));
        }
        hashFile = file.fileName();
    }

    qint64 size;
    test::TestCertificateAuthority authority;
    std::unique_ptr<PackageServer> server;
    std::optional<FirmwareOtaManifest> manifest;
    std::unique_ptr<FirmwareOtaService> service;
    // The folder and the file in it are removed when this object is destroyed.
    QTemporaryDir hashFolder{QStringLiteral("/tmp/firmware-bench-XXXXXX")};
    QString hashFile;
    std::string error;
};

Setup &setup()
{
    // Built at the first call rather than at program start, because its server needs the
    // application object main creates. The first benchmark to run pays for it before its timed
    // loop.
    static Setup shared;
    return shared;
}

void BM_QCryptographicHashOfTheFile(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        QFile file(s.hashFile);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        digest.addData(&file);
        // Comparing with the manifest shows that the baseline hashed the very bytes the download
        // is checked against.
        if (QString::fromLatin1(digest.result().toHex()) != s.manifest->sha256()) {
            state.SkipWithError("the digest differs");
        }
    }
    state.SetBytesProcessed(state.iterations() * s.size);
}
// The fixed count and real time also become part of the reported name, "/iterations:2/real_time",
// which main looks up. Change them together.
BENCHMARK(BM_QCryptographicHashOfTheFile)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadAndVerifyPackage(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // Read after the setup, so the memory that took is already in the starting value. As a peak
    // does not fall, growth is 0 when the download stays below an earlier peak. The server's
    // buffers count as well, since it runs in this process.
    const long before = peakRssKiB();
    for (auto _ : state) {
        // Allows ten minutes for each of the two steps. Without a downloaded path there is nothing
        // to verify or delete, so a failure leaves the loop.
        auto downloaded = test::runToOutcome(s.service->downloadPackage(*s.manifest, {}), std::chrono::minutes(10));
        if (!downloaded.value) {
            state.SkipWithError("the download failed");
            break;
        }
        auto verified =
            test::runToOutcome(s.service->verifyPackage(*s.manifest, *downloaded.value), std::chrono::minutes(10));
        // Deleted before the result is looked at, so a package that fails the check does not stay
        // on the disk either.
        QFile::remove(*downloaded.value);
        if (!verified.value) {
            state.SkipWithError("the package did not verify");
        }
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakRssKiB() - before) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
    state.SetBytesProcessed(state.iterations() * s.size);
}
BENCHMARK(BM_DownloadAndVerifyPackage)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, then the download and check beside the bare digest.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Collects times over several calls, as the library reports benchmarks in groups. Aggregates
    // and failed runs are left out, so a ratio is built from plain measurements.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is in the benchmark's own unit, here milliseconds for both,
                // which the printed "ms" depends on.
                _milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void printRatio(const std::string &measured, const std::string &bare) const
    {
        const auto client = _milliseconds.find(measured);
        const auto baseline = _milliseconds.find(bare);
        // Prints nothing when a side is missing, for example filtered out on the command line.
        // Returning here also avoids building the setup just to print its size.
        if (client == _milliseconds.end() || baseline == _milliseconds.end()) {
            return;
        }
        // The ratio is the download time over the digest time: 3000 ms beside 1500 ms prints
        // 2.00x.
        std::printf("%lld MiB package: download + verify %.0f ms, bare QCryptographicHash %.0f ms, ratio %.2fx\n",
                    static_cast<long long>(setup().size / (1024 * 1024)), client->second, baseline->second,
                    client->second / baseline->second);
    }

private:
    std::map<std::string, double> _milliseconds;
};

} // namespace
} // namespace kestrix

int main(int argc, char **argv)
{
    // The application must exist before any benchmark runs, because the sockets need its event
    // loop. The steps are written out here since runQtBenchmarks does not take a reporter.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so whatever is left is unknown and ends the run with
    // code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    kestrix::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    // These names must equal the reported ones exactly, suffixes included; otherwise the lookup
    // finds nothing and no ratio is printed.
    reporter.printRatio("BM_DownloadAndVerifyPackage/iterations:2/real_time",
                        "BM_QCryptographicHashOfTheFile/iterations:2/real_time");
    return 0;
}
