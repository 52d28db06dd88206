/*
 * Covers getting one JPEG out of a multipart stream, first in MjpegPartReader alone and then
 * through both camera services over loopback HTTP. The reader takes its boundary from the content
 * type, is fed pieces until feed() returns true, and then holds the first non-empty part. The
 * service tests check that this part is returned unchanged, that the preview client then drops the
 * connection, and that a broken stream gives a failure text and no partial picture. One list of
 * stream styles feeds the reader tests and the preview test, so a new style is tried in both.
 */
#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/models/camera/capture_runtime_exception.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/mjpeg_part_reader.h"

#include "camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using Reply = LoopbackHttpServer::Reply;

struct StreamCase {
    const char *name;
    MjpegStreamStyle style;
};

// Collects the stream variants the reader must cope with; each changes a few fields of the default
// style. The loose variant combines three deviations, so it has neither an opening boundary nor a
// length to rely on.
QList<StreamCase> streamCases()
{
    MjpegStreamStyle plain;
    MjpegStreamStyle noOpening;
    noOpening.openingBoundary = false;
    // Here the dashes already belong to the parameter and the lines repeat it as it is, without
    // the usual extra "--". The next style has the same parameter but does add the prefix, so the
    // reader must accept both forms.
    MjpegStreamStyle dashedAsIs;
    dashedAsIs.boundary = "--myboundary";
    dashedAsIs.boundaryLinesAsParameter = true;
    MjpegStreamStyle dashedPrefixed;
    dashedPrefixed.boundary = "--myboundary";
    MjpegStreamStyle noLength;
    noLength.contentLength = false;
    MjpegStreamStyle loose;
    loose.strayBlankLines = true;
    loose.contentLength = false;
    loose.openingBoundary = false;
    MjpegStreamStyle looseWithLength;
    looseWithLength.strayBlankLines = true;
    return {{"well formed", plain},
            {"no opening boundary", noOpening},
            {"boundary parameter with dashes, lines as is", dashedAsIs},
            {"boundary parameter with dashes, lines prefixed", dashedPrefixed},
            {"no Content-Length", noLength},
            {"stray blank lines without lengths", loose},
            {"stray blank lines with lengths", looseWithLength}};
}

// Built once and returned by reference, so the stream and the expectation use the same bytes. The
// second frame has swapped dimensions, so returning the wrong one is noticed.
const QByteArray &firstFrame()
{
    static const QByteArray jpeg = FakeCameraRuntime::makeJpeg(48, 32);
    return jpeg;
}

const QByteArray &secondFrame()
{
    static const QByteArray jpeg = FakeCameraRuntime::makeJpeg(32, 48);
    return jpeg;
}

TEST(MjpegPartReader, ReadsTheFirstPartWhateverThePiecesTheStreamArrivesIn)
{
    for (const StreamCase &test : streamCases()) {
        // The second frame is needed by the styles without a length, where the first part ends
        // only at the next boundary.
        const QByteArray body = FakeCameraRuntime::mjpegBody({firstFrame(), secondFrame()}, test.style);
        // One-byte pieces split each boundary and header line at every position, while the last
        // size hands over the whole stream at once.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(1000), body.size()}) {
            SCOPED_TRACE(std::string(test.name) + " in pieces of " + std::to_string(piece));
            MjpegPartReader reader(*MjpegPartReader::boundaryOf(FakeCameraRuntime::mjpegContentType(test.style)));
            bool complete = false;
            for (qsizetype at = 0; at < body.size() && !complete; at += piece) {
                // The last piece is cut to what is left: 2500 bytes in pieces of 1000 are fed as
                // 1000, 1000 and 500. Feeding stops as soon as a part is complete.
                complete = reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)));
            }
            ASSERT_TRUE(complete);
            EXPECT_EQ(*reader.part(), firstFrame());
        }
    }
}

TEST(MjpegPartReader, AStreamEndingInsideItsFirstPartYieldsNothing)
{
    for (const StreamCase &test : streamCases()) {
        SCOPED_TRACE(test.name);
        const QByteArray body = FakeCameraRuntime::mjpegBody({firstFrame()}, test.style);
        MjpegPartReader reader(*MjpegPartReader::boundaryOf(FakeCameraRuntime::mjpegContentType(test.style)));
        // Without a length only the next boundary ends a part; with one, a byte short is still short.
        EXPECT_FALSE(reader.feed(QByteArrayView(body).first(body.indexOf(firstFrame()) + firstFrame().size() - 1)));
        EXPECT_FALSE(reader.part().has_value());
    }
}

TEST(MjpegPartReader, ContentTypeParameters)
{
    // The type is compared without regard to case or surrounding blanks, but as a whole, so
    // "replaced" with its extra letter does not pass.
    EXPECT_TRUE(MjpegPartReader::isMultipartReplace("multipart/x-mixed-replace;boundary=a"));
    EXPECT_TRUE(MjpegPartReader::isMultipartReplace(" Multipart/X-Mixed-Replace ; boundary=a"));
    EXPECT_FALSE(MjpegPartReader::isMultipartReplace("image/jpeg"));
    EXPECT_FALSE(MjpegPartReader::isMultipartReplace("multipart/x-mixed-replaced; boundary=a"));
    // The parameter name may be in any case, and quotes are removed while the blank inside them
    // stays. Leading dashes are kept, since they may be part of the boundary. An empty value
    // counts as no boundary.
    EXPECT_EQ(MjpegPartReader::boundaryOf("multipart/x-mixed-replace; charset=x; Boundary=\"frame 1\""), "frame 1");
    EXPECT_EQ(MjpegPartReader::boundaryOf("multipart/x-mixed-replace;boundary=--ab"), "--ab");
    EXPECT_EQ(MjpegPartReader::boundaryOf("multipart/x-mixed-replace"), std::nullopt);
    EXPECT_EQ(MjpegPartReader::boundaryOf("multipart/x-mixed-replace; boundary="), std::nullopt);
}

TEST(MjpegPartReader, PartsOverTheLimitAreRefused)
{
    // The declared length of 1001 is one over the limit and must be refused from the header alone,
    // before any content arrives.
    MjpegPartReader declared("b", 1000);
    EXPECT_THROW(declared.feed("--b\r\nContent-Length: 1001\r\n\r\n"), HttpResponseLimitException);
    MjpegPartReader undeclared("b", 1000);
    EXPECT_THROW(
        {
            for (int piece = 0; piece < 20; ++piece) {
                // No boundary ever appears in these bytes. Twenty pieces would make 2000 bytes, so
                // the reader has to throw on the way instead of buffering without end.
                undeclared.feed(QByteArray(100, 'x'));
            }
        },
        HttpResponseLimitException);
}

TEST(MjpegPartReader, EmptyPartsArePassedOver)
{
    // The zero-length part must not count as a frame. The second part has no length, so it ends at
    // the next boundary, and the line break before that boundary is not part of the content.
    MjpegPartReader reader("b");
    EXPECT_TRUE(
        reader.feed("--b\r\nContent-Length: 0\r\n\r\n\r\n--b\r\nContent-Type: image/jpeg\r\n\r\nJPEG\r\n--b\r\n"));
    EXPECT_EQ(*reader.part(), "JPEG");
}

TEST(RuntimeMjpegFrames, TheFirstCompletePartOfAStreamIsTheFrameAndTheRequestIsClosed)
{
    for (const StreamCase &test : streamCases()) {
        SCOPED_TRACE(test.name);
        FakeCameraRuntime runtime;
        QList<QByteArray> frames{firstFrame()};
        for (int more = 0; more < 30; ++more) {
            frames.append(secondFrame());
        }
        // The chunk size set below ends one byte before the second picture. The first chunk thus
        // holds the first picture and the boundary after it, which is enough even for styles
        // without a length.
        Reply stream = FakeCameraRuntime::mjpegReply(frames, test.style);
        // Written a part at a time, the whole stream takes seconds: the client must stop after its first part.
        stream.chunkSize = stream.body.indexOf(secondFrame()) - 1;
        stream.chunkDelay = 100ms;
        runtime.server().setReply(FakeCameraRuntime::previewFramePath(kCameraId), stream);
        // Built by hand, not with previewService(), so the service's default time limits apply in
        // place of the shortened 400 ms.
        CameraPreviewService::Options options;
        options.runtimePort = runtime.port();
        const auto service = std::make_unique<CameraPreviewService>(nullptr, options);
        const auto frame = runToOutcome(service->fetchPreviewFrameBytes(kCameraId, FakeCameraRuntime::host()));
        ASSERT_TRUE(frame.value.has_value() && frame.value->has_value())
            << failureMessageOf<CameraPreviewException>(frame).toStdString();
        EXPECT_EQ(**frame.value, firstFrame());
        // The close reaches the server through the event loop, possibly after the frame was
        // returned, so the connection record is read only once no connection is open.
        ASSERT_TRUE(testing::waitOnEventLoop([&runtime] { return runtime.server().openConnectionCount() == 0; }, 5s));
        const LoopbackHttpServer::ConnectionRecord connection = runtime.server().connection(1);
        // Together the two flags show that the client hung up while the server still had parts to
        // send.
        EXPECT_TRUE(connection.closedByPeer);
        EXPECT_FALSE(connection.replyComplete);
    }
}

TEST(RuntimeMjpegFrames, AStreamInOneByteChunksStillGivesItsFirstFrame)
{
    FakeCameraRuntime runtime;
    Reply stream = FakeCameraRuntime::mjpegReply({firstFrame(), secondFrame()});
    // Each byte is written on its own, so the service must carry the parser state from one read to
    // the next.
    stream.chunkSize = 1;
    runtime.server().setReply(FakeCameraRuntime::kCaptureFramePath, stream);
    CaptureRuntimeService::Options options;
    options.runtimePort = runtime.port();
    CaptureRuntimeService service(nullptr, options);
    const auto frame = runToOutcome(service.fetchPreviewFrameBytes(FakeCameraRuntime::host()));
    ASSERT_TRUE(frame.value.has_value() && frame.value->has_value())
        << failureMessageOf<CaptureRuntimeException>(frame).toStdString();
    EXPECT_EQ(**frame.value, firstFrame());
}

TEST(RuntimeMjpegFrames, AStreamThatEndsOrBreaksBeforeItsFirstFrameFailsWithoutAPartialFrame)
{
    const QByteArray whole = FakeCameraRuntime::mjpegBody({firstFrame()});
    Reply cut = FakeCameraRuntime::mjpegReply({firstFrame()});
    // Half the body leaves the part without its closing boundary, so what has arrived must be
    // thrown away.
    cut.body = whole.first(whole.size() / 2);
    Reply noBoundary = FakeCameraRuntime::mjpegReply({firstFrame()});
    // Replaces the headers with a multipart type that names no boundary, so the parts cannot be
    // told apart although the body is intact.
    noBoundary.headers = {{"Content-Type", "multipart/x-mixed-replace"}};
    Reply oversized = FakeCameraRuntime::mjpegReply({firstFrame()});
    // Only the part header is sent. The announced 40000000 bytes exceed the limits of both
    // services, which must refuse without waiting for content.
    oversized.body = "--frame\r\nContent-Length: 40000000\r\n\r\n";
    const QList<std::pair<Reply, QString>> previewCases{
        {cut, QStringLiteral("获取末端画面失败，请稍后重试")},
        {noBoundary, QStringLiteral("获取末端画面失败，请稍后重试")},
        {oversized, QStringLiteral("末端画面数据过大，已停止读取")},
    };
    for (const auto &[reply, text] : previewCases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::previewFramePath(kCameraId), reply);
        // The same reply is served on both paths, so one runtime tests both services on identical
        // bytes.
        runtime.server().setReply(FakeCameraRuntime::kCaptureFramePath, reply);
        const auto preview = previewService(runtime.port());
        EXPECT_EQ(failureMessageOf<CameraPreviewException>(
                      runToOutcome(preview->fetchPreviewFrameBytes(kCameraId, FakeCameraRuntime::host()))),
                  text);
        const auto capture = captureService(runtime.port());
        // The expected capture text is derived from the preview text: the words for "too large"
        // select the size failure, everything else the general one. A changed wording in the table
        // above can therefore switch this choice.
        const QString captureText = text.contains(u"过大") ? QStringLiteral("抓取预览画面数据过大，已停止读取")
                                                           : QStringLiteral("读取抓取采集画面失败，请稍后重试");
        EXPECT_EQ(failureMessageOf<CaptureRuntimeException>(
                      runToOutcome(capture->fetchPreviewFrameBytes(FakeCameraRuntime::host()))),
                  captureText);
    }
}

} // namespace
} // namespace kestrix::test
