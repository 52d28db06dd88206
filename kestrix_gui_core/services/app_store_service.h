#pragma once

#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/utils/http_request.h"
#include "kestrix_gui_core/utils/http_response.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

namespace kestrix {

// Every failure of an upload, with the one text the block page shows after "上传出错: ".
class AppStoreServiceException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// Waits of one upload; tests shorten them.
struct AppStoreTimings {
    std::chrono::milliseconds head{10000};
    std::chrono::milliseconds gap{10000};
    std::chrono::milliseconds body{30000};
};

// The client of the remote program store: posts a block program's JSON to "<base>/apps". The upload leaves
// this computer, so only an HTTPS base address without user information, query or fragment is used, a
// redirect never leads off HTTPS, and the reply is bounded in size and time. The base address is a build
// setting (empty unless configured, and then every upload fails with "应用商城尚未配置"). Holds nothing
// between calls: each upload uses its own HTTP client and closes it at the end.
class AppStoreService {
public:
    static constexpr qint64 kProgramByteLimit = 10485760;
    static constexpr qint64 kReplyByteLimit = 1048576;
    // When set (even empty), replaces the base address the build configured; test programs set it empty.
    static inline const QString kBaseAddressVariable = QStringLiteral("KESTRIX_GUI_APP_STORE_URL");

    // The build's store base address, or the environment's replacement.
    static QString
    configuredBaseAddress(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // True when the store accepted the program (status 200 or 201); every other outcome is an
    // AppStoreServiceException, checked in this order: size, address, transfer, status.
    static QCoro::Task<bool> uploadApp(Program program, QString baseAddress = configuredBaseAddress(),
                                       AppStoreTimings timings = {});

private:
    // The base address's own non-empty path segments followed by `segments`, without query or fragment.
    static QUrl _buildUri(const QString &baseAddress, const QStringList &segments);
    static QCoro::Task<HttpResponse> _send(HttpRequest request, AppStoreTimings timings);
};

} // namespace kestrix
