/*
 * Connects the account page to a DeviceLoginFlow: the public slots forward to the flow, and the
 * flow reports back through the private DeviceLoginView overrides, which store the state and emit
 * changed. The polling and error setters emit only on a real change; the login-URL setter always
 * emits.
 */
#include "wizard/RegisterPageModel.h"

namespace quorral::app {

// The flow is handed this object as its view together with m_env's poll interval, which holds the
// moved environment, since the parameter has been moved from by then.
RegisterPageModel::RegisterPageModel(api::APIClient &client, RegisterPageEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)),
      m_flow(client, *this, api::LoginFrontEnd::registerPage, m_env.loginPollInterval)
{
}

RegisterPageModel::~RegisterPageModel() = default;

void RegisterPageModel::signInWithWeb()
{
    m_flow.start();
}

void RegisterPageModel::cancelDeviceAuth()
{
    m_flow.cancel();
}

void RegisterPageModel::reopenLoginPage()
{
    m_flow.reopenLoginPage();
}

void RegisterPageModel::setPolling(bool polling)
{
    if (m_isDeviceAuthPolling == polling)
        return;
    m_isDeviceAuthPolling = polling;
    Q_EMIT changed();
}

void RegisterPageModel::setErrorText(const QString &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    Q_EMIT changed();
}

// No equality check here, so repeating the same URL still emits changed.
void RegisterPageModel::setDeviceLoginURL(const std::optional<QUrl> &url)
{
    m_deviceLoginURL = url;
    Q_EMIT changed();
}

void RegisterPageModel::openInBrowser(const QUrl &url)
{
    if (m_env.openUrl)
        m_env.openUrl(url);
}

// Emitting changed before registered means the page already reads as registered when the wizard
// reacts to the key.
void RegisterPageModel::loginSucceeded(const std::string &apiKey)
{
    m_isDeviceAuthPolling = false;
    m_isRegistered = true;
    Q_EMIT changed();
    Q_EMIT registered(apiKey);
}

} // namespace quorral::app
