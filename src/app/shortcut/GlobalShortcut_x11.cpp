/*
 * Registers Ctrl+Shift+M as a desktop-wide key. On X11 the constructor finds the keycode bearing M
 * and grabs it on the root window under every mix of lock states and extra modifiers. It then
 * installs itself as a native event filter that emits activated on a matching key press, and the
 * destructor ungrabs the same combinations. Without an X11 connection on a Wayland platform it
 * hands over to a PortalShortcut whose activated signal is forwarded; on other platforms it only
 * logs a warning.
 */
#include "shortcut/GlobalShortcut.h"

#include "shortcut/PortalShortcut.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcShortcut, "quorral.shortcut")
} // namespace

namespace quorral::app {

namespace {

constexpr std::uint16_t wanted = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// A grab matches its modifiers exactly. NumLock (Mod2 on every common layout) and CapsLock
// (Lock) are states, not keys held: each combination of them is grabbed with the shortcut.
constexpr std::uint16_t lockStates[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The shortcut also works with Alt, Super or the other modifiers held as well.
constexpr std::uint16_t otherModifiers[] = {XCB_MOD_MASK_1, XCB_MOD_MASK_3, XCB_MOD_MASK_4, XCB_MOD_MASK_5};

// Every set of other modifiers, the empty one first.
std::vector<std::uint16_t> otherModifierSets()
{
    std::vector<std::uint16_t> sets;
    // Four other modifiers give 1 << 4 = 16 sets, and bit i of the counter adds otherModifiers[i].
    // For example, bits 5 (binary 101) yields Mod1 | Mod4.
    for (unsigned bits = 0; bits < (1u << std::size(otherModifiers)); ++bits) {
        std::uint16_t set = 0;
        for (std::size_t i = 0; i < std::size(otherModifiers); ++i)
            if (bits & (1u << i))
                set |= otherModifiers[i];
        sets.push_back(set);
    }
    return sets;
}

void ungrabAll(xcb_connection_t *connection, xcb_window_t root, xcb_keycode_t keycode)
{
    // Releases the same 16 × 4 = 64 combinations the constructor grabbed. The flush sends the
    // requests now, since no reply is awaited.
    for (const std::uint16_t others : otherModifierSets())
        for (const std::uint16_t lock : lockStates)
            xcb_ungrab_key(connection, keycode, root, static_cast<std::uint16_t>(wanted | others | lock));
    xcb_flush(connection);
}

// xcb replies are allocated by the library with malloc and must be released with free.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

xcb_connection_t *x11Connection()
{
    // Null without a running QGuiApplication or on a platform that is not X11.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The key that carries "m" or "M" in the current keyboard mapping.
xcb_keycode_t keycodeForM(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    // Keycodes run from min to max inclusive, so min 8 and max 255 give 248 keys, all fetched in
    // one mapping request.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeDeleter> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    // The keysym table holds count rows of keysyms_per_keycode entries. The first key with the
    // symbol in any column wins, and 0 means none was found.
    for (int key = 0; key < count; ++key)
        for (int i = 0; i < perKey; ++i)
            if (const xcb_keysym_t sym = keysyms[key * perKey + i]; sym == 0x006d || sym == 0x004d)
                return static_cast<xcb_keycode_t>(setup->min_keycode + key);
    return 0;
}

} // namespace

GlobalShortcut::GlobalShortcut(QObject *parent) : QObject(parent)
{
    xcb_connection_t *connection = x11Connection();
    if (connection == nullptr) {
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            usePortal();
            return;
        }
        qCWarning(lcShortcut).noquote() << "no global shortcut on" << QGuiApplication::platformName()
                                        << ": bind `quorral --quick-input` to Ctrl+Shift+M in the desktop's keyboard settings";
        return;
    }
    m_keycode = keycodeForM(connection);
    if (m_keycode == 0) {
        qCWarning(lcShortcut) << "the keyboard layout has no M key; Ctrl+Shift+M is not grabbed";
        return;
    }
    // The grab goes on the first screen's root window.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool refused = false;
    for (const std::uint16_t others : otherModifierSets()) {
        for (const std::uint16_t lock : lockStates) {
            // Asynchronous modes keep the keyboard and pointer from freezing when the grabbed key
            // is pressed.
            const auto cookie = xcb_grab_key_checked(connection, 1, root, static_cast<std::uint16_t>(wanted | others | lock),
                                                     static_cast<xcb_keycode_t>(m_keycode), XCB_GRAB_MODE_ASYNC,
                                                     XCB_GRAB_MODE_ASYNC);
            // Only Ctrl+Shift+M itself counts: another program may well own it with Alt added.
            if (std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection, cookie)); error && others == 0)
                refused = true;
        }
    }
    if (refused) {
        qCWarning(lcShortcut) << "Ctrl+Shift+M is held by another program; bind `quorral --quick-input` to another key "
                                 "in the desktop's keyboard settings";
        // On refusal every combination is ungrabbed, including those that succeeded. m_active
        // stays false, so the destructor does nothing.
        ungrabAll(connection, root, static_cast<xcb_keycode_t>(m_keycode));
        return;
    }
    m_active = true;
    // The filter sees every native event of the application, which is how the grabbed key presses
    // arrive.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

void GlobalShortcut::usePortal()
{
    auto *portal = new PortalShortcut(QDBusConnection::sessionBus(), this);
    connect(portal, &PortalShortcut::activated, this, &GlobalShortcut::activated);
    connect(portal, &PortalShortcut::ready, this, [portal] {
        qCInfo(lcShortcut).noquote() << "the desktop bound the quick input to"
                                     << (portal->boundTrigger().isEmpty() ? QStringLiteral("a shortcut") : portal->boundTrigger());
    });
    connect(portal, &PortalShortcut::unavailable, this, [](const QString &reason) {
        qCWarning(lcShortcut).noquote() << "no global shortcut:" << reason
                                        << "; bind `quorral --quick-input` to Ctrl+Shift+M in the desktop's keyboard settings";
    });
    portal->start();
}

GlobalShortcut::~GlobalShortcut()
{
    if (!m_active)
        return;
    // Guards destruction after the application object is gone.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t *connection = x11Connection())
        ungrabAll(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root,
                  static_cast<xcb_keycode_t>(m_keycode));
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks events sent by another client; masking it lets those
    // through as well.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    // Ctrl and Shift must both be set. Other bits, such as the locks or Alt, may be set too, which
    // matches the grabbed combinations.
    if (key->detail != m_keycode || (key->state & wanted) != wanted)
        return false;
    Q_EMIT activated();
    return true;
}

} // namespace quorral::app
