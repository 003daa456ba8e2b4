/*
 * Drives the desktop portal's GlobalShortcuts interface asynchronously over D-Bus. start checks
 * that the interface exists by reading its version property, then createSession subscribes to the
 * request's Response signal before calling CreateSession. onCreateSessionResponse stores the
 * session, listens for Activated and calls BindShortcuts; onBindResponse then marks the shortcut
 * bound and emits ready. Any failed step calls fail, which clears m_bound and emits unavailable
 * with a reason, and onActivated emits activated only once bound, for this session and shortcut
 * id.
 */
#include "shortcut/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quorral::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

// Marshals a spec as a D-Bus structure of its id and property map; the two operators must write
// and read the fields in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutSpec &spec)
{
    argument.beginStructure();
    argument << spec.id << spec.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutSpec &spec)
{
    argument.beginStructure();
    argument >> spec.id >> spec.properties;
    argument.endStructure();
    return argument;
}

PortalShortcut::PortalShortcut(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    // Registration lets QDBusArgument and QVariant carry the spec types when BindShortcuts is sent
    // and its answer is read.
    qDBusRegisterMetaType<PortalShortcutSpec>();
    qDBusRegisterMetaType<PortalShortcutSpecs>();
}

QString PortalShortcut::requestPath(const QString &token) const
{
    // ":1.42" → "1_42", as the portal names its request objects.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // With token quorral1 and base service :1.42 the path is
    // /org/freedesktop/portal/desktop/request/1_42/quorral1.
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool PortalShortcut::subscribeToResponse(const QString &path, const char *slot)
{
    // Returns false when the bus cannot add the match, which createSession treats as fatal.
    return m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
}

void PortalShortcut::fail(const QString &reason)
{
    m_bound = false;
    Q_EMIT unavailable(reason);
}

void PortalShortcut::start()
{
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no session bus"));
        return;
    }
    // Only desktops whose portal has the interface offer global shortcuts.
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    // The watcher is parented to this object and deletes itself after the reply; the handler runs
    // in this object's context.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            fail(QStringLiteral("the desktop portal offers no global shortcuts (%1)").arg(reply.error().message()));
            return;
        }
        createSession();
    });
}

void PortalShortcut::createSession()
{
    // Each request takes a fresh token from the counter, so the session and bind requests get
    // distinct paths, e.g. quorral1 then quorral2.
    const QString token = QStringLiteral("quorral%1").arg(++m_tokens);
    // Subscribing before the call means a Response that arrives before the reply to CreateSession
    // is not lost.
    if (!subscribeToResponse(requestPath(token), SLOT(onCreateSessionResponse(uint, QVariantMap)))) {
        fail(QStringLiteral("cannot listen to the desktop portal's answers"));
        return;
    }
    QDBusMessage create = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                         QStringLiteral("CreateSession"));
    // The same token names both the request and the session handle.
    create << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *call;
        // A successful reply only names the request object; the session itself arrives through
        // onCreateSessionResponse.
        if (reply.isError())
            fail(QStringLiteral("the desktop portal refused a shortcut session (%1)").arg(reply.error().message()));
    });
}

void PortalShortcut::onCreateSessionResponse(uint response, const QVariantMap &results)
{
    // Any non-zero response ends the setup, with the answer number in the reason.
    if (response != 0) {
        fail(QStringLiteral("the desktop portal did not open a shortcut session (answer %1)").arg(response));
        return;
    }
    // An object path in the current interface, a string in its first version.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    m_session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                             : handle.toString();
    if (m_session.isEmpty()) {
        fail(QStringLiteral("the desktop portal answered without a session"));
        return;
    }
    // Activated is matched on the portal's own path for every session; onActivated filters by
    // session and id.
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    const QString token = QStringLiteral("quorral%1").arg(++m_tokens);
    subscribeToResponse(requestPath(token), SLOT(onBindResponse(uint, QVariantMap)));
    const PortalShortcutSpecs shortcuts{{shortcutId,
                                         {{QStringLiteral("description"), QStringLiteral("Quorral: 录入记忆")},
                                          {QStringLiteral("preferred_trigger"), preferredTrigger}}}};
    QDBusMessage bind = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("BindShortcuts"));
    // The arguments follow the method's order: session path, the shortcut list, an empty parent
    // window identifier, then the options with the token.
    bind << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(bind), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError())
            fail(QStringLiteral("the desktop portal refused the shortcut (%1)").arg(reply.error().message()));
    });
}

void PortalShortcut::onBindResponse(uint response, const QVariantMap &results)
{
    if (response != 0) {
        fail(QStringLiteral("the shortcut was not bound (answer %1: cancelled or refused)").arg(response));
        return;
    }
    PortalShortcutSpecs bound;
    // A missing or unconvertible shortcuts entry leaves the list empty and falls through to the
    // failure below.
    if (const QVariant shortcuts = results.value(QStringLiteral("shortcuts")); shortcuts.canConvert<QDBusArgument>())
        shortcuts.value<QDBusArgument>() >> bound;
    for (const auto &shortcut : bound) {
        if (shortcut.id != shortcutId)
            continue;
        m_bound = true;
        // The trigger description is kept as the portal gave it, and is empty if absent.
        m_trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        Q_EMIT ready();
        return;
    }
    fail(QStringLiteral("the desktop bound no key to the shortcut"));
}

void PortalShortcut::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // Signals that come before binding, from another session or for another id are dropped.
    if (m_bound && session.path() == m_session && id == shortcutId)
        Q_EMIT activated();
}

} // namespace quorral::app
