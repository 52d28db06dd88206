/*
 * Finds a header by lowering its name to match the keys.
 */
#include "kestrix_gui_core/utils/http_response.h"

namespace kestrix {

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return headers.value(name.toByteArray().toLower());
}

} // namespace kestrix
