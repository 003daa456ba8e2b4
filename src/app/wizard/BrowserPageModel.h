#pragma once

#include "platform/WizardBrowsers.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <vector>

namespace quorral::app {

struct BrowserPageEnvironment {
    std::function<std::vector<platform::BrowserInfo>()> detectBrowsers;
    std::function<bool()> isExtensionConnected;
    // Writes the browsers' native-messaging host manifests; results are not used.
    std::function<void()> installHostManifests;
    std::function<void(const QUrl &)> openUrl;
    std::chrono::milliseconds extensionPollInterval{2'000};
};

// The wizard's browser page: which browsers are installed, the extension's store pages,
// and whether the extension has connected (polled while the page is shown).
class BrowserPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasDetected READ hasDetected NOTIFY changed)
    Q_PROPERTY(bool extensionConnected READ extensionConnected NOTIFY changed)

public:
    explicit BrowserPageModel(BrowserPageEnvironment environment, QObject *parent = nullptr);

    // Installed browsers only, in table order (empty before detection).
    std::vector<platform::BrowserInfo> installedBrowsers() const;
    bool hasDetected() const { return m_hasDetected; }
    bool extensionConnected() const { return m_extensionConnected; }
    bool isPolling() const { return m_pollTimer.isActive(); }

    // The page appears: detect the browsers, read the marker, start polling it.
    void appeared();
    // The page goes: stop polling.
    void disappeared();
    void detectBrowsers();
    void installExtension(const QString &browserId);

Q_SIGNALS:
    void changed();

private:
    void readMarker();

    BrowserPageEnvironment m_env;
    std::vector<platform::BrowserInfo> m_browsers;
    bool m_hasDetected = false;
    bool m_extensionConnected = false;
    QTimer m_pollTimer;
};

} // namespace quorral::app
