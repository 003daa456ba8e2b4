#pragma once

#include <QTextDocument>

namespace quorral::app::browser {

// A document that never fetches a resource by itself: images and style sheets named in a
// log's Markdown (file:, http:, anything) resolve to nothing.
class OfflineDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;
    int resourceRequests() const { return m_requests; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    int m_requests = 0;
};

} // namespace quorral::app::browser
