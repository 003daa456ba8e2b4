/*
 * Counts each resource request and answers it with an empty value.
 */
#include "browser/OfflineDocument.h"

namespace quorral::app::browser {

QVariant OfflineDocument::loadResource(int, const QUrl &)
{
    ++m_requests;
    return {};
}

} // namespace quorral::app::browser
