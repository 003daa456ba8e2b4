/*
 * Declares the account page model and the environment it takes. The model privately implements
 * api::DeviceLoginView, so outside code sees only the properties, the slots and the two signals,
 * while the DeviceLoginFlow it owns drives the setters. The login URL has no Q_PROPERTY, but
 * changes to it are still announced through changed. A successful login only sets isRegistered and
 * emits registered; moving the wizard on is left to whoever listens.
 */
#pragma once

#include "api/DeviceLoginFlow.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorral::app {

struct RegisterPageEnvironment {
    // May be left empty; the login page is then not opened in a browser.
    std::function<void(const QUrl &)> openUrl;
    // Passed to the login flow as its polling interval.
    std::chrono::milliseconds loginPollInterval{2'000};
};

// The wizard's account page: the browser login and what it shows while it runs. A success
// is handed on through `registered`; the page itself does not move on.
class RegisterPageModel : public QObject, private api::DeviceLoginView {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool isDeviceAuthPolling READ isDeviceAuthPolling NOTIFY changed)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY changed)

public:
    RegisterPageModel(api::APIClient &client, RegisterPageEnvironment environment, QObject *parent = nullptr);
    ~RegisterPageModel() override;

    const QString &errorMessage() const { return m_errorMessage; }
    bool isDeviceAuthPolling() const { return m_isDeviceAuthPolling; }
    bool isRegistered() const { return m_isRegistered; }
    const std::optional<QUrl> &deviceLoginURL() const { return m_deviceLoginURL; }

public Q_SLOTS:
    void signInWithWeb();
    void cancelDeviceAuth();
    void reopenLoginPage();

Q_SIGNALS:
    void changed();
    void registered(const std::string &apiKey);

private:
    // These overrides are called by m_flow and are reachable only through the DeviceLoginView
    // base.
    void setPolling(bool polling) override;
    void setErrorText(const QString &text) override;
    void setDeviceLoginURL(const std::optional<QUrl> &url) override;
    void openInBrowser(const QUrl &url) override;
    void loginSucceeded(const std::string &apiKey) override;

    RegisterPageEnvironment m_env;
    // Declared after m_env because its construction reads m_env.loginPollInterval; members
    // initialise in declaration order, so swapping these two would read an unset environment.
    api::DeviceLoginFlow m_flow;
    QString m_errorMessage;
    bool m_isDeviceAuthPolling = false;
    bool m_isRegistered = false;
    std::optional<QUrl> m_deviceLoginURL;
};

} // namespace quorral::app
