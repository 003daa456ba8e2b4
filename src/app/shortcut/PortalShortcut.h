#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorral::app {

// One shortcut as the desktop portal's GlobalShortcuts interface takes it: (sa{sv}).
struct PortalShortcutSpec {
    QString id;
    QVariantMap properties;
};
using PortalShortcutSpecs = QList<PortalShortcutSpec>;
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutSpec &spec);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutSpec &spec);

// A global shortcut through the desktop portal (Wayland desktops that offer it): a session,
// one bound shortcut, its activations. The desktop may show the user a dialog to confirm or
// change the keys; what it bound is logged. Everything is asynchronous: the portal can take
// as long as the user does.
class PortalShortcut : public QObject {
    Q_OBJECT
public:
    static inline const QString shortcutId = QStringLiteral("quick-input");
    static inline const QString preferredTrigger = QStringLiteral("CTRL+SHIFT+m");

    explicit PortalShortcut(QDBusConnection bus, QObject *parent = nullptr);

    // Asks for the shortcut; `ready` or `unavailable` follows.
    void start();
    bool isBound() const { return m_bound; }
    const QString &boundTrigger() const { return m_trigger; }

Q_SIGNALS:
    void ready();
    // Why there is no shortcut (no portal, no GlobalShortcuts, the user refused).
    void unavailable(const QString &reason);
    void activated();

private Q_SLOTS:
    void onCreateSessionResponse(uint response, const QVariantMap &results);
    void onBindResponse(uint response, const QVariantMap &results);
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options);

private:
    void createSession();
    // The request object a call with `token` will answer on (subscribed before the call, so
    // that a fast answer is not missed).
    QString requestPath(const QString &token) const;
    bool subscribeToResponse(const QString &path, const char *slot);
    void fail(const QString &reason);

    QDBusConnection m_bus;
    QString m_session;
    QString m_trigger;
    bool m_bound = false;
    int m_tokens = 0;
};

} // namespace quorral::app

Q_DECLARE_METATYPE(quorral::app::PortalShortcutSpec)
