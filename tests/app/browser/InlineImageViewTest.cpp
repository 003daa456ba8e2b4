/*
 * Tests InlineImageView's base64 decoding, its fetching of remote images over HTTP from a local
 * server, the fitting of the shown picture, saving as PNG, and the failure placeholder for
 * oversized, silent or non-HTTP sources. The fixture builds Services around one shared
 * QNetworkAccessManager with an adjustable timeout and byte limit. Its file chooser records every
 * proposed name and answers with a fixed path in the temporary home, so saved output can be read
 * back.
 */
#include "browser/InlineImageView.h"

#include "BrowserFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quorral;
using namespace quorral::test::browser;
using namespace std::chrono_literals;
using app::browser::decodeBase64Image;
using app::browser::InlineImageView;

namespace {

// Builds a solid image of the given size and returns it PNG-encoded in memory, so tests can
// compare decoded sizes against the size given here.
QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers every request with `body` (or never, when `silent`), on 127.0.0.1.
class ImageServer : public QTcpServer {
public:
    ImageServer(QByteArray body, bool silent = false) : m_body(std::move(body)), m_silent(silent)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every queued connection in one go, since one newConnection signal can cover
            // several.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Replies only once a read contains the blank line that ends the request
                    // headers; a silent server never replies, which lets the client's timeout
                    // fire.
                    if (!socket->readAll().contains("\r\n\r\n") || m_silent)
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
        // With no port given, listen picks a free one, which url() reads back through
        // serverPort().
        listen(QHostAddress::LocalHost);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(serverPort()) + "/picture.png"; }

private:
    QByteArray m_body;
    bool m_silent;
};

class InlineImage : public testing::Test {
protected:
    InlineImage() { application(); }

    // The defaults are 5 s and 1 << 20 = 1048576 bytes; the failure test passes smaller limits.
    InlineImageView::Services services(std::chrono::milliseconds timeout = 5s, qint64 maxBytes = 1 << 20)
    {
        InlineImageView::Services s;
        s.network = &network;
        s.limits.timeout = timeout;
        s.limits.maxBytes = maxBytes;
        // Records each name the view proposes and always answers with the same path, so the saved
        // file can be opened afterwards.
        s.choosePngFile = [this](const QString &proposed) {
            proposedNames << proposed;
            return QString::fromStdString(home / "saved.png");
        };
        return s;
    }

    QNetworkAccessManager network;
    quorral::test::TempHome home;
    QStringList proposedNames;
};

} // namespace

TEST_F(InlineImage, Base64WithAndWithoutADataUrlPrefixAndWithStrayCharacters)
{
    const std::string encoded = png({4, 3}).toBase64().toStdString();
    std::string wrapped;
    // Breaks the text every 10 characters with a newline and a space, so decoding must skip
    // whitespace.
    for (std::size_t i = 0; i < encoded.size(); i += 10)
        wrapped += encoded.substr(i, 10) + "\n ";
    for (const auto &text : {encoded, "data:image/png;base64," + encoded, wrapped}) {
        const auto image = decodeBase64Image(text);
        ASSERT_TRUE(image) << text.substr(0, 40);
        EXPECT_EQ(image->size(), QSize(4, 3));
    }
    EXPECT_FALSE(decodeBase64Image(""));
    // Valid base64 whose bytes are not an image must still give no result.
    EXPECT_FALSE(decodeBase64Image(QByteArray("plain text, not an image").toBase64().toStdString()));
}

TEST_F(InlineImage, ARemoteImageIsFetchedShownFittedAndSavedAsPng)
{
    ImageServer server(png({640, 240}));
    InlineImageView view(ImageBlock{"image/png", UrlImage{server.url()}}, services());
    EXPECT_EQ(view.state(), InlineImageView::State::loading);
    EXPECT_GE(view.minimumHeight(), 60);
    ASSERT_TRUE(waitUntil([&] { return view.state() != InlineImageView::State::loading; }));
    ASSERT_EQ(view.state(), InlineImageView::State::image);
    EXPECT_EQ(view.image().size(), QSize(640, 240));
    QLabel *picture = view.findChild<QLabel *>(QStringLiteral("inlineImage"));
    ASSERT_TRUE(picture);
    // 640 × 240 scaled by min(320/640, 240/240) = 0.5 gives 320 × 120.
    EXPECT_EQ(picture->pixmap().size(), QSize(320, 120)) << "fitted into 320 × 240 keeping the aspect ratio";

    // Saving writes the full 640 × 240 image, not the fitted pixmap, to the path the chooser
    // returned, after offering it exactly one name of the form image-….png.
    view.saveAsPng();
    ASSERT_EQ(proposedNames.size(), 1);
    EXPECT_TRUE(proposedNames[0].startsWith(QStringLiteral("image-")) && proposedNames[0].endsWith(QStringLiteral(".png")));
    QImageReader reader(QString::fromStdString(home / "saved.png"));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(640, 240));
}

TEST_F(InlineImage, TooLargeSilentOrNotHttpIsALoadFailure)
{
    // The 4096 zero bytes alone exceed the 1024-byte limit passed below, whatever size the PNG
    // compresses to.
    ImageServer large(png({800, 800}) + QByteArray(4096, '\0'));
    InlineImageView tooLarge(ImageBlock{"image/png", UrlImage{large.url()}}, services(5s, 1024));
    ImageServer silent({}, true);
    // A 300 ms timeout against a server that never answers.
    InlineImageView timedOut(ImageBlock{"image/png", UrlImage{silent.url()}}, services(300ms));
    for (auto *view : {&tooLarge, &timedOut}) {
        ASSERT_TRUE(waitUntil([&] { return view->state() != InlineImageView::State::loading; }));
        EXPECT_EQ(view->placeholderText(), QStringLiteral("[image: image/png] (load failed)"));
    }
    // A non-HTTP scheme fails without any request, and the placeholder names the block's media
    // type.
    InlineImageView ftp(ImageBlock{"image/gif", UrlImage{"ftp://127.0.0.1/a.gif"}}, services());
    EXPECT_EQ(ftp.state(), InlineImageView::State::placeholder) << "at once: no request for other schemes";
    EXPECT_EQ(ftp.placeholderText(), QStringLiteral("[image: image/gif] (load failed)"));
}
