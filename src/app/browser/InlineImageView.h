#pragma once

#include "conversation/Model.h"

#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorral::app::browser {

// The base64 text of an image block as an image: only what follows the first comma (a data
// URL's prefix), characters outside the alphabet ignored; absent when the bytes are not
// an image the decoders read.
std::optional<QImage> decodeBase64Image(const std::string &data);

// Remote images: http and https only, at most `maxBytes`, given up after `timeout`.
struct ImageFetchLimits {
    qint64 maxBytes = 20 * 1024 * 1024;
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
};

// An image of a message, fitted into 320 × 240 with "复制图片" and "另存为 PNG…", or a
// placeholder saying why there is none.
class InlineImageView : public QWidget {
    Q_OBJECT
public:
    enum class State { image, loading, placeholder };

    struct Services {
        QNetworkAccessManager *network = nullptr;
        ImageFetchLimits limits;
        std::function<void(const QImage &)> copyImage;
        // Asks for the file to write; empty for none. The default is a save dialog.
        std::function<QString(const QString &proposedName)> choosePngFile;
    };

    InlineImageView(const conversation::ImageBlock &block, Services services, QWidget *parent = nullptr);

    State state() const { return m_state; }
    QString placeholderText() const { return m_text->text(); }
    const QImage &image() const { return m_image; }
    void copyImage();
    // Writes the image as PNG to the file the user picks; failures are silent.
    void saveAsPng();
    static QString proposedFileName();
    static constexpr QSize maximumShown{320, 240};

Q_SIGNALS:
    void settled();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void showImage(const QImage &image);
    void showPlaceholder(const QString &text);
    void fetch(const QUrl &url);
    void decodeInPlace(const std::string &encoded);

    QString m_mediaType;
    Services m_services;
    State m_state = State::placeholder;
    QImage m_image;
    QLabel *m_picture = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QWidget *m_spinner = nullptr;
};

} // namespace quorral::app::browser
