/*
 * Shows one image block of a message. Inline base64 and data URLs are decoded on the spot, http
 * and https URLs are downloaded through the supplied network manager, and anything else becomes a
 * text placeholder. Each outcome ends in showImage or showPlaceholder. These set the state that
 * copy, save and the context menu check, and they emit settled. While a download runs, the state
 * is loading and a busy bar stands in for the icon and text.
 */
#include "browser/InlineImageView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QNetworkReply>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorral::app::browser {

using namespace conversation;

std::optional<QImage> decodeBase64Image(const std::string &data)
{
    // Everything up to and including the first comma is dropped, so "data:image/png;base64,XXXX"
    // and bare "XXXX" decode alike.
    const auto comma = data.find(',');
    const std::string_view encoded =
        comma == std::string::npos ? std::string_view(data) : std::string_view(data).substr(comma + 1);
    QByteArray clean;
    clean.reserve(static_cast<qsizetype>(encoded.size()));
    // Whitespace, line breaks and any other characters outside the base64 alphabet are removed
    // before decoding.
    for (const char c : encoded)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=')
            clean.append(c);
    const auto decoded = QByteArray::fromBase64Encoding(clean);
    if (!decoded)
        return std::nullopt;
    QImage image;
    // The image format is detected from the decoded bytes, not from the block's media type.
    if (!image.loadFromData(*decoded) || image.isNull())
        return std::nullopt;
    return image;
}

InlineImageView::InlineImageView(const ImageBlock &block, Services services, QWidget *parent)
    : QWidget(parent), m_mediaType(QString::fromStdString(block.mediaType)), m_services(std::move(services))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("inlineImage"));
    m_picture->setStyleSheet(QStringLiteral("#inlineImage { background: rgb(23, 23, 28); border-radius: 6px; }"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->hide();
    m_icon = new QLabel(this);
    m_icon->setPixmap(style::symbol(style::Symbol::photo, style::secondary()).pixmap(16, 16));
    m_text = new QLabel(this);
    QFont font = m_text->font();
    font.setPixelSize(11);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    m_text->setPalette(palette);
    auto *spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    m_spinner = spinner;
    m_spinner->hide();
    // Widget order: picture, icon, text, busy bar, then a stretch that keeps them packed to the
    // left.
    layout->addWidget(m_picture);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    layout->addWidget(m_spinner);
    layout->addStretch();

    if (const auto *base64 = std::get_if<Base64Image>(&block.source)) {
        decodeInPlace(base64->data);
    } else if (const auto *url = std::get_if<UrlImage>(&block.source)) {
        // Strict parsing rejects malformed URLs. A URL without a scheme counts as bad too, since
        // nothing could fetch it.
        const QUrl parsed(QString::fromStdString(url->url), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty())
            showPlaceholder(imagePlaceholder(m_mediaType, QStringLiteral("bad url")));
        else if (parsed.scheme() == QLatin1String("data"))
            decodeInPlace(url->url); // already here: nothing is fetched
        else
            fetch(parsed);
    } else {
        showPlaceholder(imagePlaceholder(m_mediaType));
    }
}

void InlineImageView::decodeInPlace(const std::string &encoded)
{
    if (auto image = decodeBase64Image(encoded))
        showImage(*image);
    else
        showPlaceholder(imagePlaceholder(m_mediaType, QStringLiteral("decode failed")));
}

void InlineImageView::fetch(const QUrl &url)
{
    // Other schemes, such as file, are refused, as is a missing network manager. Both give the
    // same placeholder as a failed download.
    if ((url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || !m_services.network) {
        showPlaceholder(imagePlaceholder(m_mediaType, QStringLiteral("load failed")));
        return;
    }
    m_state = State::loading;
    m_icon->hide();
    m_text->hide();
    m_spinner->show();
    // Reserves room for the coming picture while the busy bar shows. It is reset to 0 when the
    // reply finishes.
    setMinimumHeight(60);
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_services.limits.timeout.count()));
    // Redirects are followed except those that lower security, such as https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_services.network->get(request);
    // Parenting the reply to the view means destroying the view also destroys the reply and its
    // connections, so finished cannot reach a deleted view.
    reply->setParent(this); // gone with the view
    const qint64 maxBytes = m_services.limits.maxBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // An unknown total is reported as -1, so only a known or already-received size over the
        // limit aborts. An aborted reply still finishes, with an error, and then takes the
        // placeholder path.
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, maxBytes] {
        reply->deleteLater();
        setMinimumHeight(0);
        m_spinner->hide();
        // A small answer can arrive whole before any progress is reported: measured again here.
        const QByteArray body = reply->isOpen() ? reply->read(maxBytes + 1) : QByteArray();
        QImage image;
        if (reply->error() == QNetworkReply::NoError && body.size() <= maxBytes && image.loadFromData(body) &&
            !image.isNull())
            showImage(image);
        else
            showPlaceholder(imagePlaceholder(m_mediaType, QStringLiteral("load failed")));
    });
}

void InlineImageView::showImage(const QImage &image)
{
    m_state = State::image;
    m_image = image;
    QSize shown = image.size();
    // Images are only ever scaled down, keeping their aspect ratio. A 640 × 360 image is shown at
    // 320 × 180, and a 100 × 50 image stays as it is.
    if (shown.width() > maximumShown.width() || shown.height() > maximumShown.height())
        shown.scale(maximumShown, Qt::KeepAspectRatio);
    m_picture->setPixmap(QPixmap::fromImage(image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // The label is 8 pixels larger than the picture, leaving a dark rounded margin around it.
    m_picture->setFixedSize(shown + QSize(8, 8));
    m_picture->show();
    m_icon->hide();
    m_text->hide();
    Q_EMIT settled();
}

void InlineImageView::showPlaceholder(const QString &text)
{
    m_state = State::placeholder;
    m_text->setText(text);
    m_icon->show();
    m_text->show();
    m_picture->hide();
    Q_EMIT settled();
}

QString InlineImageView::proposedFileName()
{
    // Named from the current Unix seconds, for example image-1700000000.png.
    return QStringLiteral("image-%1.png").arg(QDateTime::currentSecsSinceEpoch());
}

void InlineImageView::copyImage()
{
    if (m_state == State::image && m_services.copyImage)
        m_services.copyImage(m_image);
}

void InlineImageView::saveAsPng()
{
    if (m_state != State::image)
        return;
    // An injected chooser takes the place of the save dialog. An empty path from either means
    // nothing is written.
    const QString path = m_services.choosePngFile
                             ? m_services.choosePngFile(proposedFileName())
                             : QFileDialog::getSaveFileName(this, QStringLiteral("另存为 PNG…"), proposedFileName(),
                                                            QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty())
        m_image.save(path, "PNG"); // a failed write is not reported
}

void InlineImageView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_state != State::image) {
        // The base handler ignores the event, so it passes to the parent widget, such as a
        // bubble's own menu.
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("复制图片")), &QAction::triggered, this, &InlineImageView::copyImage);
    connect(menu.addAction(QStringLiteral("另存为 PNG…")), &QAction::triggered, this, &InlineImageView::saveAsPng);
    menu.exec(event->globalPos());
    event->accept();
}

} // namespace quorral::app::browser
