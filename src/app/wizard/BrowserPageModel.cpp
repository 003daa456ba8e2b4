/*
 * Holds the browser page's state, namely the detected browsers and whether the extension is
 * connected, read through the environment's callbacks. An empty callback counts as no browsers, as
 * not connected, or as nothing done. appeared() detects the browsers and starts a timer that
 * rereads the connection through readMarker; disappeared() stops it.
 */
#include "wizard/BrowserPageModel.h"

namespace quorral::app {

BrowserPageModel::BrowserPageModel(BrowserPageEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
    m_pollTimer.setInterval(m_env.extensionPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &BrowserPageModel::readMarker);
}

std::vector<platform::BrowserInfo> BrowserPageModel::installedBrowsers() const
{
    std::vector<platform::BrowserInfo> installed;
    for (const auto &browser : m_browsers)
        if (browser.isInstalled)
            installed.push_back(browser);
    return installed;
}

void BrowserPageModel::appeared()
{
    detectBrowsers();
    // An empty callback reads as not connected.
    m_extensionConnected = m_env.isExtensionConnected && m_env.isExtensionConnected();
    Q_EMIT changed();
    m_pollTimer.start();
}

void BrowserPageModel::disappeared()
{
    m_pollTimer.stop();
}

void BrowserPageModel::detectBrowsers()
{
    // With no detector the list is empty, but hasDetected still becomes true, so the page shows an
    // empty result instead of waiting.
    m_browsers = m_env.detectBrowsers ? m_env.detectBrowsers() : std::vector<platform::BrowserInfo>{};
    m_hasDetected = true;
    Q_EMIT changed();
}

void BrowserPageModel::readMarker()
{
    const bool connected = m_env.isExtensionConnected && m_env.isExtensionConnected();
    // Polls that find no change emit nothing, so listeners are not woken every interval.
    if (connected == m_extensionConnected)
        return;
    m_extensionConnected = connected;
    Q_EMIT changed();
}

void BrowserPageModel::installExtension(const QString &browserId)
{
    // The manifests are written whatever the browser id, even when no entry matches below.
    if (m_env.installHostManifests)
        m_env.installHostManifests();
    const std::string id = browserId.toStdString();
    for (const auto &browser : m_browsers) {
        // A matching browser without a store address is skipped, so nothing is opened for it.
        if (browser.id != id || browser.storeURL.empty())
            continue;
        const QUrl url(QString::fromStdString(browser.storeURL), QUrl::StrictMode);
        // A store address that does not parse is not opened; the manifests are in place all the same.
        if (url.isValid() && !url.scheme().isEmpty() && m_env.openUrl)
            m_env.openUrl(url);
        // The first entry with that id and a store address ends the search.
        return;
    }
}

} // namespace quorral::app
