/*
 * Runs PortalShortcut against a fake GlobalShortcuts portal served on a private dbus-daemon
 * session bus. The fixture starts dbus-daemon and reads the bus address from its first output
 * line; each test skips itself when no address was read. FakePortal sits on a connection named
 * "portal" under the desktop portal's object path and service name. It answers CreateSession and
 * BindShortcuts by returning a request path at once and sending that request's Response signal 10
 * ms later, and it can send Activated signals on demand. PortalShortcut uses a second connection
 * named "client", so both sides talk only through the daemon. The fixture's destructor drops both
 * named connections before it stops the daemon.
 */
#include "AppFixture.h"
#include "Subprocess.h"
#include "shortcut/PortalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <QTimer>

#include <gmock/gmock.h>

#include <filesystem>

using namespace quorral;
using namespace quorral::test;
using namespace std::chrono_literals;
using app::PortalShortcut;
using app::PortalShortcutSpecs;

namespace {

// The fake is registered at this object path and sends its Activated signals from it; the request
// and session paths handed to the client are built beneath it.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The GlobalShortcuts side of a desktop portal, as a desktop offers it: sessions, a bind
// answered with the trigger the user confirmed, activations on demand.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    // The connection is kept so the fake can send signals later, from its timers and from
    // activate().
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    // Read by D-Bus clients as the interface's version property, through the Q_PROPERTY and
    // ExportAllProperties at registration.
    uint version() const { return 1; }

    // Sent as the response code of the bind's Request; session creation always answers 0.
    uint bindAnswer = 0; // 0 granted, 1 cancelled by the user
    // Holds exactly the list the client sent in its last bind, so tests can check the id and
    // preferred trigger it asked for.
    PortalShortcutSpecs requested;
    // Path built by the last CreateSession; it is sent back as the first argument of every
    // Activated signal.
    QString session;

    // Sends Activated with the session path, the given id, a timestamp of 1 and empty options. Any
    // id can be sent, which lets a test check that the client ignores ids it never bound.
    void activate(const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        m_bus.send(signal);
    }

public Q_SLOTS:
    // The session path has the form session/<sender>/<token>, with the token from the caller's
    // session_handle_token option. For example, sender ":1.42" and token "t" give
    // ".../session/1_42/t".
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        session = portalPath + QStringLiteral("/session/") + senderPart(message) + QLatin1Char('/') +
                  options.value(QStringLiteral("session_handle_token")).toString();
        // The method reply carries only the request path; the session handle reaches the client in
        // the delayed Response results.
        return answerLater(message, options, 0, {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session))}});
    }

    // Spelled out: D-Bus finds slot argument types by their full name, not through an alias.
    QDBusObjectPath BindShortcuts(const QDBusObjectPath &, const QList<quorral::app::PortalShortcutSpec> &shortcuts, const QString &,
                                  const QVariantMap &options, const QDBusMessage &message)
    {
        // Copied before any trigger is added, so it records what the client asked for, not what
        // the fake answers.
        requested = shortcuts;
        PortalShortcutSpecs bound = shortcuts;
        // Every bound shortcut gets "Ctrl+Shift+M" as its trigger_description, whatever trigger
        // was preferred. The test expects this text back from boundTrigger().
        for (auto &shortcut : bound)
            shortcut.properties.insert(QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Shift+M"));
        // When bindAnswer is 1 the results still list the shortcuts, so the client can only tell a
        // refusal from the response code.
        return answerLater(message, options, bindAnswer, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    }

private:
    // Unique bus names look like ":1.42". Dropping the first character and turning dots into
    // underscores gives "1_42", the form used inside request and session paths.
    static QString senderPart(const QDBusMessage &message)
    {
        QString sender = message.service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // The method returns the request object path at once, and the outcome arrives later as a
    // Response signal on that path. The path is built from the caller's unique name and its
    // handle_token option, so a client that derives the same path can listen for the Response
    // before it calls.
    QDBusObjectPath answerLater(const QDBusMessage &message, const QVariantMap &options, uint response, QVariantMap results)
    {
        const QString request = portalPath + QStringLiteral("/request/") + senderPart(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        // The 10 ms delay lets the method reply reach the client before the Response. The lambda
        // captures copies because the call's arguments are gone by then, and using this as the
        // context drops the timer if the fake is destroyed first.
        QTimer::singleShot(10, this, [this, request, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << results;
            m_bus.send(signal);
        });
        return QDBusObjectPath(request);
    }

    // Connection named "portal", shared with the test that registered the object on it.
    QDBusConnection m_bus;
};

// A private session bus for one test.
class PortalShortcutTest : public testing::Test {
protected:
    // application() creates the shared QApplication before anything else, because the bus
    // connections, timers and QSignalSpy need it.
    PortalShortcutTest()
    {
        application();
        // The fake portal's slots take the shortcut lists.
        qDBusRegisterMetaType<app::PortalShortcutSpec>();
        qDBusRegisterMetaType<PortalShortcutSpecs>();
        // Without the binary, address stays empty and each test skips.
        if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
            return;
        // --nofork keeps the daemon as this child process, so the destructor's SIGTERM stops it.
        // --print-address=1 writes the bus address to standard output, where readLine picks it up.
        daemon = std::make_unique<Subprocess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::map<std::string, std::string>{});
        // If no line arrives within 5 s, address stays empty and the tests skip rather than fail.
        if (auto line = daemon->readLine(5s))
            address = QString::fromStdString(*line);
    }
    ~PortalShortcutTest() override
    {
        // Qt keeps named connections until they are dropped. Dropping them here lets the next test
        // connect under the same names to its own new daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (daemon)
            daemon->signal(SIGTERM);
    }

    std::unique_ptr<Subprocess> daemon;
    QString address;
};

} // namespace

// Binds through the fake portal, checks what was asked for and what was granted, then sends a
// foreign activation before the real one.
TEST_F(PortalShortcutTest, BindsTheShortcutThroughThePortalAndPassesItsActivationsOn)
{
    if (address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a session bus";
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal(portalBus);
    ASSERT_TRUE(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    PortalShortcut shortcut(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    QSignalSpy ready(&shortcut, &PortalShortcut::ready);
    QSignalSpy unavailable(&shortcut, &PortalShortcut::unavailable);
    QSignalSpy activated(&shortcut, &PortalShortcut::activated);
    shortcut.start();
    // Waits for either outcome, so a failure reports the unavailable reason instead of a bare
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return ready.count() + unavailable.count() > 0; }, 5s))
        << "no answer from the portal";
    // If unavailable fired instead of ready, its first argument, the reason text, is printed with
    // the failure.
    ASSERT_EQ(ready.count(), 1) << (unavailable.isEmpty() ? "" : unavailable.at(0).at(0).toString().toStdString());
    EXPECT_TRUE(shortcut.isBound());
    EXPECT_EQ(shortcut.boundTrigger(), QStringLiteral("Ctrl+Shift+M"));
    ASSERT_EQ(portal.requested.size(), 1);
    EXPECT_EQ(portal.requested[0].id, QStringLiteral("quick-input"));
    EXPECT_EQ(portal.requested[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+SHIFT+m"));

    // Both signals go out on the same connection in this order, so the foreign id is delivered
    // first and must not count.
    portal.activate(QStringLiteral("something-else"));
    portal.activate(QStringLiteral("quick-input"));
    ASSERT_TRUE(waitUntil([&] { return activated.count() >= 1; }, 5s));
    // A condition that is never true just spins the event loop for 100 ms, which gives a wrongly
    // passed-on second activation time to show up before the count is checked.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(activated.count(), 1) << "only our shortcut counts";
}

// First runs with no portal service on the bus at all, then with a portal whose bind answer is a
// user cancellation; each case must emit unavailable with its own reason.
TEST_F(PortalShortcutTest, SaysWhyWhenThereIsNoPortalOrTheUserRefuses)
{
    if (address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a session bus";
    {
        // Scoped so this PortalShortcut is destroyed before its connection is dropped below.
        PortalShortcut shortcut(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        QSignalSpy unavailable(&shortcut, &PortalShortcut::unavailable);
        shortcut.start();
        ASSERT_TRUE(waitUntil([&] { return unavailable.count() == 1; }, 5s));
        EXPECT_THAT(unavailable.at(0).at(0).toString().toStdString(), testing::HasSubstr("offers no global shortcuts"));
    }
    // Frees the "client" name so the second PortalShortcut gets a fresh connection, not the old
    // one.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));

    QDBusConnection portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    FakePortal portal(portalBus);
    // Makes the bind's Response carry code 1, which the client must report as not bound.
    portal.bindAnswer = 1;
    ASSERT_TRUE(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    PortalShortcut shortcut(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    QSignalSpy unavailable(&shortcut, &PortalShortcut::unavailable);
    shortcut.start();
    ASSERT_TRUE(waitUntil([&] { return unavailable.count() == 1; }, 5s));
    EXPECT_THAT(unavailable.at(0).at(0).toString().toStdString(), testing::HasSubstr("not bound"));
    EXPECT_FALSE(shortcut.isBound());
}

#include "PortalShortcutTest.moc"
