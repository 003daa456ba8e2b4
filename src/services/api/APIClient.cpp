/*
 * Talks to the service's HTTP API through Qt's network manager and QCoro coroutines, holding the
 * API key that the constructor loads from the keychain or moves there from a legacy defaults
 * entry. Every call ends in send: it sets headers, redirect policy and two timeouts, awaits the
 * reply, turns a missing status or a non-2xx status into an exception, and returns the body text.
 * request and requestNoAuth build the URL, by path joining or by raw concatenation, and decode the
 * body into a record type, instantiated explicitly for each record. The endpoint methods sit on
 * these; uploadScannedFilesReporting sends files in batches and halves any batch refused as too
 * large.
 */
#include "api/APIClient.h"

#include "text/Unicode.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorral::api {

APIClient::APIClient(Config config, const credentials::KeychainHelper &keychain, settings::DefaultsStore &defaults,
                     LoginNotifier &notifier, RequestTimeouts timeouts, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_keychain(keychain), m_notifier(notifier), m_timeouts(timeouts)
{
    m_apiKey = m_keychain.load();
    // One-time move of a key an older version kept in the defaults store.
    if (!m_keychain.load()) {
        // The legacy entry is removed and the key kept in memory even if the keychain save throws;
        // in that case the key lasts only for this run.
        if (auto legacy = defaults.value(legacyDefaultsKey); legacy && legacy->is_string()) {
            const auto key = legacy->get<std::string>();
            try {
                m_keychain.save(key);
            } catch (const credentials::CredentialsError &) {
            }
            m_apiKey = key;
            defaults.remove(legacyDefaultsKey);
        }
    }
}

bool APIClient::hasValidKey() const
{
    // Reads the keychain rather than m_apiKey, so a key whose save failed does not count here.
    return credentials::isValidApiKey(m_keychain.load());
}

void APIClient::setApiKey(const std::string &key)
{
    m_apiKey = key;
    try {
        m_keychain.save(key);
    } catch (const credentials::CredentialsError &) {
        // The key still works for this run; the next start asks for a login again.
    }
    m_notifier.post();
}

void APIClient::clearApiKey()
{
    // Clears memory and keychain before notifying, so listeners already see no key.
    m_apiKey.reset();
    m_keychain.remove();
    m_notifier.post();
}

QUrl APIClient::authenticatedURL(const std::string &path) const
{
    // The path is appended as a path component: "?" in it is part of the path, not a query.
    QUrl url = m_config.apiBaseURL;
    QString basePath = url.path();
    QString extra = QString::fromStdString(path);
    // Exactly one slash ends up at the join. A base of "/api/" with "/v1/stats" gives
    // "/api/v1/stats", and a base of "/api" with "v1" gives "/api/v1".
    if (basePath.endsWith(u'/') && extra.startsWith(u'/'))
        basePath.chop(1);
    else if (!basePath.endsWith(u'/') && !extra.startsWith(u'/'))
        basePath += u'/';
    // In DecodedMode a "?" in extra is encoded as part of the path, as %3F.
    url.setPath(basePath + extra, QUrl::DecodedMode);
    return url;
}

std::optional<QUrl> APIClient::unauthenticatedURL(const std::string &path) const
{
    // Plain text concatenation keeps a query string in the path intact.
    const QUrl url(m_config.apiBaseURL.toString() + QString::fromStdString(path), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<std::string> APIClient::send(QByteArray method, QUrl url, std::optional<nlohmann::json> body, bool withKey)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a stored key the request goes out with no key header rather than failing here.
    if (withKey && m_apiKey)
        request.setRawHeader("X-Quorral-Key", QByteArray::fromStdString(*m_apiKey));
    request.setRawHeader("X-Quorral-Source", "desktop-app");
    // Qt's transfer timeout takes milliseconds and aborts when no data moves for that long; the
    // singleShot below caps the whole request.
    request.setTransferTimeout(static_cast<int>(m_timeouts.idle.count()));
    // Redirects are followed only when they don't lower security, such as from HTTPS to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QByteArray payload;
    if (body)
        payload = QByteArray::fromStdString(body->dump());
    // A POST without a body still says so: servers otherwise wait for one to arrive.
    if (body || method != "GET")
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    QNetworkReply *reply = body || method != "GET" ? m_network.sendCustomRequest(request, method, payload)
                                                   : m_network.sendCustomRequest(request, method);
    // The reply is released with deleteLater on every exit, including a throw; it is not deleted
    // directly, since it may still be in use by Qt's event handling.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Using reply as the timer's context cancels the timer if the reply goes first. An abort
    // leaves no HTTP status, so the caller gets TransportError.
    QTimer::singleShot(m_timeouts.whole, reply, [reply] { reply->abort(); });

    co_await reply;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With no status, a network error becomes TransportError and anything else becomes
    // invalidResponse.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw TransportError(reply->errorString().toStdString());
        throw APIError::invalidResponse();
    }
    const int code = status.toInt();
    std::string text = reply->readAll().toStdString();
    // The body is passed on only if it is valid UTF-8, and the URL without its user info.
    if (code < 200 || code > 299)
        throw APIError::httpError(code, text::isValidUtf8(text) ? text : std::string(),
                                  url.toString(QUrl::RemoveUserInfo).toStdString());
    co_return text;
}

template <typename Record>
QCoro::Task<Record> APIClient::request(QByteArray method, std::string path, std::optional<nlohmann::json> body)
{
    // Goes through the path-joining builder and sends the key.
    const QUrl url = authenticatedURL(path);
    const std::string text = co_await send(method, url, std::move(body), true);
    co_return decodeBody<Record>(text);
}

template <typename Record>
QCoro::Task<Record> APIClient::requestNoAuth(QByteArray method, std::string path, std::optional<nlohmann::json> body)
{
    // A URL that fails strict parsing is reported as an invalid response, before any request is
    // sent.
    const std::optional<QUrl> url = unauthenticatedURL(path);
    if (!url)
        throw APIError::invalidResponse();
    const std::string text = co_await send(method, *url, std::move(body), false);
    co_return decodeBody<Record>(text);
}

// Every record can be requested either way.
template QCoro::Task<StatsResponse> APIClient::request<StatsResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<StatsResponse> APIClient::requestNoAuth<StatsResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<ProfileResponse> APIClient::request<ProfileResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<ProfileResponse> APIClient::requestNoAuth<ProfileResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<SettingsResponse> APIClient::request<SettingsResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<SettingsResponse> APIClient::requestNoAuth<SettingsResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<DeviceLoginResponse> APIClient::request<DeviceLoginResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<DeviceLoginResponse> APIClient::requestNoAuth<DeviceLoginResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<DeviceVerifyResponse> APIClient::request<DeviceVerifyResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<DeviceVerifyResponse> APIClient::requestNoAuth<DeviceVerifyResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<MagicLoginResponse> APIClient::request<MagicLoginResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<MagicLoginResponse> APIClient::requestNoAuth<MagicLoginResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<ImportResponse> APIClient::request<ImportResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<ImportResponse> APIClient::requestNoAuth<ImportResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<IngestResponse> APIClient::request<IngestResponse>(QByteArray, std::string, std::optional<nlohmann::json>);
template QCoro::Task<IngestResponse> APIClient::requestNoAuth<IngestResponse>(QByteArray, std::string, std::optional<nlohmann::json>);

QCoro::Task<StatsResponse> APIClient::getStats()
{
    return request<StatsResponse>(QByteArrayLiteral("GET"), std::string("/v1/stats"), std::nullopt);
}

QCoro::Task<ProfileResponse> APIClient::getProfile()
{
    return request<ProfileResponse>(QByteArrayLiteral("GET"), std::string("/v1/profile"), std::nullopt);
}

QCoro::Task<SettingsResponse> APIClient::getSettings()
{
    return request<SettingsResponse>(QByteArrayLiteral("GET"), std::string("/v1/settings"), std::nullopt);
}

QCoro::Task<> APIClient::saveMemory(std::string content, std::optional<std::string> contextTag)
{
    // Wraps the content as a single user message tagged as manual; context_tag is added only when
    // given.
    nlohmann::json body = {{"messages", nlohmann::json::array({{{"role", "user"}, {"content", content}}})},
                           {"source", "manual"}};
    if (contextTag)
        body["context_tag"] = *contextTag;
    QByteArray method = QByteArrayLiteral("POST");
    std::string path = "/v1/ingest";
    co_await request<IngestResponse>(method, path, std::move(body));
}

namespace {

Q_LOGGING_CATEGORY(lcUpload, "quorral.upload")

struct BatchRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The range is half-open: [begin, end) of files goes into one import body.
nlohmann::json importBody(const std::vector<ScannedFilePayload> &files, BatchRange range, const std::string &source)
{
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = range.begin; i < range.end; ++i) {
        nlohmann::json file = {{"path", files[i].path}, {"content", files[i].content}};
        if (files[i].contextTag)
            file["context_tag"] = *files[i].contextTag;
        list.push_back(std::move(file));
    }
    return {{"source", source}, {"files", std::move(list)}};
}

enum class BatchOutcome { accepted, tooLarge, failed, serviceGone };

} // namespace

QCoro::Task<std::size_t> APIClient::uploadScannedFiles(std::vector<ScannedFilePayload> files, std::string source)
{
    // Only the accepted count survives; per-file statuses are dropped.
    const UploadResult result = co_await uploadScannedFilesReporting(std::move(files), std::move(source));
    co_return result.accepted();
}

// Kept free of `continue` and of temporaries inside co_await expressions: GCC 12
// destroys such locals twice in coroutine loops.
QCoro::Task<UploadResult> APIClient::uploadScannedFilesReporting(std::vector<ScannedFilePayload> files, std::string source)
{
    const QByteArray method = QByteArrayLiteral("POST");
    const std::string path = "/v1/import";
    UploadResult result;
    // Every file starts as failed; only an accepted batch or a lone refused file changes its
    // status.
    result.statuses.assign(files.size(), UploadStatus::failed);

    // Batches still to send, the next at the back; halves of a refused batch go back in order.
    std::vector<BatchRange> pending;
    // For 120 files and a batch size of 50, this gives [0,50), [50,100), [100,120). The reversal
    // puts [0,50) at the back, where it is sent first.
    for (std::size_t begin = 0; begin < files.size(); begin += uploadBatchSize)
        pending.push_back({begin, std::min(files.size(), begin + uploadBatchSize)});
    std::reverse(pending.begin(), pending.end());
    bool serviceGone = false;
    while (!pending.empty() && !serviceGone) {
        const BatchRange range = pending.back();
        pending.pop_back();
        nlohmann::json body = importBody(files, range, source);
        BatchOutcome outcome = BatchOutcome::failed;
        try {
            co_await request<ImportResponse>(method, path, std::move(body));
            outcome = BatchOutcome::accepted;
        } catch (const APIError &error) {
            // 413 leads to a split, 401 stops the whole upload, and any other status leaves the
            // batch failed while the next one still goes.
            if (error.statusCode() == 413)
                outcome = BatchOutcome::tooLarge;
            else if (error.statusCode() == 401)
                outcome = BatchOutcome::serviceGone;
        } catch (const TransportError &) {
            // A network failure stops all remaining batches, which keep their failed status.
            outcome = BatchOutcome::serviceGone;
        } catch (const std::exception &) {
            // An answer that does not decode: the batch counts as failed, the next still goes.
        }
        if (outcome == BatchOutcome::accepted) {
            std::fill(result.statuses.begin() + static_cast<std::ptrdiff_t>(range.begin),
                      result.statuses.begin() + static_cast<std::ptrdiff_t>(range.end), UploadStatus::accepted);
        } else if (outcome == BatchOutcome::tooLarge && range.end - range.begin > 1) {
            // [0,50) pushes [25,50) and then [0,25), so [0,25) is sent next and file order is
            // kept.
            const std::size_t middle = range.begin + (range.end - range.begin) / 2;
            pending.push_back({middle, range.end});
            pending.push_back({range.begin, middle});
        } else if (outcome == BatchOutcome::tooLarge) {
            // A single file still too large is marked refused, not failed.
            result.statuses[range.begin] = UploadStatus::refused;
            qCWarning(lcUpload).noquote()
                << QStringLiteral("the service refused %1 (%2 bytes) as too large: it is not sent again until it changes")
                       .arg(QString::fromStdString(files[range.begin].path))
                       .arg(files[range.begin].content.size());
        } else if (outcome == BatchOutcome::serviceGone) {
            // The loop ends here; every unsent batch stays failed.
            serviceGone = true;
        }
    }
    co_return result;
}

namespace {

QUrlQuery filterQuery(const MemoryQuery &query)
{
    QUrlQuery items;
    // Percent-encoded in full: a "+" or "&" in a file name or search stays what it is.
    const auto add = [&items](const char *name, const std::optional<std::string> &value) {
        if (value)
            items.addQueryItem(QString::fromLatin1(name), QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*value))));
    };
    add("q", query.search);
    add("source", query.source);
    add("file", query.file);
    return items;
}

} // namespace

QCoro::Task<MemoryPage> APIClient::listMemories(MemoryQuery query)
{
    QUrl url = authenticatedURL("/v1/memories");
    QUrlQuery items = filterQuery(query);
    // Paging items are always added after the filter items.
    items.addQueryItem(QStringLiteral("page"), QString::number(query.page));
    items.addQueryItem(QStringLiteral("per_page"), QString::number(query.perPage));
    url.setQuery(items);
    const QByteArray method = QByteArrayLiteral("GET");
    const std::string text = co_await send(method, url, std::nullopt, true);
    co_return decodeBody<MemoryPage>(text);
}

QCoro::Task<> APIClient::forgetMemory(std::int64_t id)
{
    // The id goes into the path in decimal.
    const QUrl url = authenticatedURL("/v1/memories/" + std::to_string(id));
    const QByteArray method = QByteArrayLiteral("DELETE");
    const std::string text = co_await send(method, url, std::nullopt, true);
    decodeBody<ForgetResponse>(text);
}

QCoro::Task<std::int64_t> APIClient::forgetFile(std::string source, std::string path)
{
    QUrl url = authenticatedURL("/v1/memories");
    // Only source and file are set, so the delete is scoped to that one file's memories; the count
    // of deleted entries is returned.
    MemoryQuery which;
    which.source = std::move(source);
    which.file = std::move(path);
    url.setQuery(filterQuery(which));
    const QByteArray method = QByteArrayLiteral("DELETE");
    const std::string text = co_await send(method, url, std::nullopt, true);
    co_return decodeBody<ForgetResponse>(text).deleted;
}

QCoro::Task<std::string> APIClient::exportMemories(MemoryExportFormat format, MemoryQuery filter)
{
    QUrl url = authenticatedURL("/v1/memories/export");
    QUrlQuery items = filterQuery(filter);
    // Any format other than markdown is sent as jsonl.
    items.addQueryItem(QStringLiteral("format"), format == MemoryExportFormat::markdown ? QStringLiteral("markdown") : QStringLiteral("jsonl"));
    url.setQuery(items);
    const QByteArray method = QByteArrayLiteral("GET");
    // The export is returned as raw body text, not decoded.
    std::string text = co_await send(method, url, std::nullopt, true);
    co_return text;
}

QCoro::Task<DeviceLoginResponse> APIClient::startDeviceLogin()
{
    // Sent without a key, since no login has happened yet.
    nlohmann::json body = {{"device_type", "app"}};
    return requestNoAuth<DeviceLoginResponse>(QByteArrayLiteral("POST"), std::string("/v1/auth/device-login"), std::move(body));
}

QCoro::Task<DeviceVerifyResponse> APIClient::pollDeviceAuth(std::string code)
{
    // The code is appended verbatim, as the service hands it out.
    return requestNoAuth<DeviceVerifyResponse>(QByteArrayLiteral("GET"), "/v1/auth/device-verify?code=" + code, std::nullopt);
}

QCoro::Task<QUrl> APIClient::getMagicLoginURL()
{
    QByteArray method = QByteArrayLiteral("POST");
    std::string path = "/v1/auth/magic-login";
    const MagicLoginResponse response = co_await request<MagicLoginResponse>(method, path, std::nullopt);
    const QUrl url(QString::fromStdString(response.loginUrl), QUrl::StrictMode);
    // A relative or malformed login URL from the service is refused as an invalid response.
    if (!url.isValid() || url.isRelative())
        throw APIError::invalidResponse();
    co_return url;
}

} // namespace quorral::api
