/*
 * Runs a local HTTP service that stores text memories per user in a SQLite database. It offers a
 * JSON API reached by API key and browser pages reached by a session cookie. registerRoutes sets
 * up a pre-routing refusal check, then wraps each row of a route table in handlerFor. handlerFor
 * checks a form's origin, parses a JSON body, takes m_lock, opens a transaction, resolves the API
 * key and calls the route's member function, and it commits only if that call returns normally. A
 * device code approved in a browser yields an API key; an API key yields a one-time magic link,
 * which yields a session cookie. Every page POST is then checked against a per-session form token.
 */
#include "MemoryService.h"

#include "JsonBody.h"
#include "Pages.h"
#include "Preview.h"
#include "RequestChecks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sys/random.h>

namespace quorral::server {
namespace {

using nlohmann::json;

// A request the client got wrong: answered with its status and a JSON error body.
struct RequestError : std::runtime_error {
    // handlerFor's catch sends status unchanged, with what() as the "error" text of the JSON body.
    RequestError(int code, const std::string &message) : std::runtime_error(message), status(code) {}
    int status;
};

// Serializes the whole body in one dump() call and replaces any content already set; the status
// defaults to 200.
void sendJson(httplib::Response &response, const json &body, int status = 200)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Sets the page as the entire body, declared as UTF-8 HTML, and replaces whatever an earlier step
// put there.
void sendHtml(httplib::Response &response, const std::string &html, int status = 200)
{
    response.status = status;
    response.set_content(html, "text/html; charset=utf-8");
}

// Returns 2 * bytes lowercase hex characters. getrandom may deliver fewer bytes than asked, so it
// loops until the buffer is full. A call returning 0 or an error throws rather than producing a
// short token. Example: randomToken(24) gives 48 characters, the length devicePageRoute expects of
// its form cookie.
std::string randomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
        // With flags 0, getrandom reads the kernel's urandom source and waits until that source
        // has been initialized.
        const ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
        if (n <= 0)
            throw std::runtime_error("no randomness available");
        done += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High nibble first, so the byte 0xA3 becomes "a3".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Eight letters that cannot be confused with each other, as "ABCD-EFGH".
std::string randomUserCode()
{
    // Twenty letters, so each random byte picks one with raw % 20. The result is four letters, a
    // dash and four letters, nine characters in all.
    static constexpr char letters[] = "BCDFGHJKLMNPQRSTVWXZ";
    unsigned char raw[8];
    // Needs all 8 bytes from one call; a short read counts as failure here and is not retried.
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw))
        throw std::runtime_error("no randomness available");
    std::string code;
    for (int i = 0; i < 8; ++i) {
        // The dash goes in before the fifth letter, which is when i reaches 4.
        if (i == 4)
            code += '-';
        code += letters[raw[i] % 20];
    }
    return code;
}

// Looks up key and checks its type through a pointer to a json predicate such as &json::is_array.
// A missing key or a wrong type throws a 400 whose text names both, e.g. "\"source\" must be a
// string". Returns a reference into object, so object must outlive the result.
const json &member(const json &object, const char *key, bool (json::*test)() const noexcept, const char *kind)
{
    const auto it = object.find(key);
    if (it == object.end() || !((*it).*test)())
        throw RequestError(400, std::string("\"") + key + "\" must be " + kind);
    return *it;
}

// An absent key and a JSON null both give no value; any other non-string throws 400. A string is
// returned as a copy.
std::optional<std::string> optionalString(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw RequestError(400, std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

// Result of levelFor. level counts from 1, current is this level's XP threshold, and next is the
// following level's threshold, absent at the top level.
struct Level {
    std::int64_t level;
    std::int64_t current;
    std::optional<std::int64_t> next;
    // Points at one of levelFor's static labels, so it stays valid after the call.
    const char *label;
};

// One experience point per stored memory; six levels.
Level levelFor(std::int64_t xp)
{
    static constexpr std::int64_t thresholds[] = {0, 10, 50, 150, 400, 1000};
    static constexpr const char *labels[] = {"Stranger", "Acquaintance", "Explorer", "Confidant", "In Sync", "Kindred Spirit"};
    int index = 0;
    // Moves up while the next threshold is reached. Example: xp 60 passes 10 and 50 but not 150
    // and stops at index 2, giving level 3 "Explorer" with current 50 and next 150. Any xp below
    // 10 stays at index 0.
    while (index + 1 < 6 && xp >= thresholds[index + 1])
        ++index;
    // At index 5 (1000 XP or more) there is no next threshold, which profile reports as
    // is_max_level.
    return {index + 1, thresholds[index], index + 1 < 6 ? std::optional(thresholds[index + 1]) : std::nullopt, labels[index]};
}

// Rounds a Unix time in seconds down to a multiple of 86400, which is midnight UTC because Unix
// time counts no leap seconds. Example: 90000.5 gives 86400.
double startOfUtcDay(double now)
{
    return std::floor(now / 86400.0) * 86400.0;
}

// Sources the settings page shows with a checkbox each. saveSettingsPage stores whatever source
// names it is sent, so stored rows can name others that this page never shows.
const char *knownSources[] = {"claude-code", "cursor", "openclaw", "windsurf", "gemini", "copilot", "trae", "codex", "import", "manual"};

// Set by magicLink with Path=/, read by sessionFor, and cleared by logout.
const char sessionCookie[] = "quorral_session";
// Holds devicePageRoute's form token. Its Path=/device keeps it off requests to other paths.
const char deviceFormCookie[] = "quorral_device_form";

// A stable 64-bit FNV-1a hash: stored with each memory so an identical upload is found
// through the index, then confirmed byte for byte.
std::int64_t contentHash(std::string_view text)
{
    // The start value and the multiplier are the FNV-1a constants named above. hash is unsigned,
    // so the multiplication wraps modulo 2^64.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        // XOR first, then multiply, for each byte; that order is what distinguishes 1a from plain
        // FNV-1.
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // SQLite integers are signed 64-bit, so the bits are reinterpreted. Hashes at or above 2^63
    // are stored as negative numbers, and the same text gives the same value every time.
    return static_cast<std::int64_t>(hash);
}

// Registered as the SQL function content_hash(x); the second migration step calls it to fill
// content_hash for rows already stored. The value is read as a blob, so text is hashed byte for
// byte and agrees with the contentHash calls in ingest and import.
void contentHashFunction(sqlite3_context *context, int, sqlite3_value **values)
{
    const auto *data = static_cast<const char *>(sqlite3_value_blob(values[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    // A null pointer, as for an empty or NULL value, is hashed as the empty string.
    sqlite3_result_int64(context, contentHash(data ? std::string_view(data, size) : std::string_view()));
}

// Schema steps, each run once and in order; PRAGMA user_version counts those done. A database
// from before the counting has the first step's tables already and is at 0.
const char *const migrations[] = {
    R"sql(
        CREATE TABLE IF NOT EXISTS users (
            id INTEGER PRIMARY KEY,
            api_key TEXT NOT NULL UNIQUE,
            display_name TEXT NOT NULL,
            email TEXT,
            referral_code TEXT NOT NULL,
            incognito_global INTEGER NOT NULL DEFAULT 0,
            created_at REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS incognito_sources (
            user_id INTEGER NOT NULL REFERENCES users(id),
            source TEXT NOT NULL,
            PRIMARY KEY (user_id, source));
        CREATE TABLE IF NOT EXISTS memories (
            id INTEGER PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(id),
            source TEXT NOT NULL,
            path TEXT,
            context_tag TEXT,
            content TEXT NOT NULL,
            created_at REAL NOT NULL,
            updated_at REAL NOT NULL,
            UNIQUE (user_id, source, path));
        CREATE TABLE IF NOT EXISTS device_codes (
            device_code TEXT PRIMARY KEY,
            user_code TEXT NOT NULL UNIQUE,
            expires_at REAL NOT NULL,
            user_id INTEGER,
            state TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS magic_links (
            token TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL,
            expires_at REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS sessions (
            token TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL,
            created_at REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS events (
            user_id INTEGER NOT NULL,
            kind TEXT NOT NULL,
            at REAL NOT NULL,
            count INTEGER NOT NULL);
    )sql",
    // Every increment of a file is kept (one row per upload, identical ones once), and
    // sessions get a form token and an idle expiry.
    R"sql(
        CREATE TABLE memories_history (
            id INTEGER PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(id),
            source TEXT NOT NULL,
            path TEXT,
            context_tag TEXT,
            content TEXT NOT NULL,
            content_hash INTEGER NOT NULL,
            created_at REAL NOT NULL,
            updated_at REAL NOT NULL);
        INSERT INTO memories_history (id, user_id, source, path, context_tag, content, content_hash, created_at, updated_at)
            SELECT id, user_id, source, path, context_tag, content, content_hash(content), created_at, updated_at FROM memories;
        DROP TABLE memories;
        ALTER TABLE memories_history RENAME TO memories;
        CREATE INDEX memories_by_file ON memories (user_id, source, path, content_hash);
        ALTER TABLE sessions ADD COLUMN form_token TEXT;
        ALTER TABLE sessions ADD COLUMN last_seen REAL;
        UPDATE sessions SET last_seen = created_at;
    )sql",
};

// A page number or a page size: a whole number from 1 to `most`; absent when it is not one.
std::optional<std::int64_t> countParam(const std::string &text, std::int64_t most)
{
    // Only ASCII digits are accepted, and at most 18 of them, so stoll cannot overflow: eighteen
    // nines is below 2^63. A sign or a space fails here. Example: "007" passes as 7, while "0"
    // passes this test and then fails the range check.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Cannot throw, since the text is non-empty and all digits and is below the int64 limit.
    const std::int64_t value = std::stoll(text);
    if (value < 1 || value > most)
        return std::nullopt;
    return value;
}

// Where a "Forget" form returns: a dashboard page of this origin, nothing else.
std::string dashboardTarget(const std::string &back)
{
    // Accepts exactly /dashboard, or /dashboard followed by a query, and only when isLocalPath
    // also accepts it. "/dashboards" and absolute URLs fall back to plain /dashboard.
    if (isLocalPath(back) && (back == "/dashboard" || back.starts_with("/dashboard?")))
        return back;
    return "/dashboard";
}

std::string withParam(const std::string &target, const std::string &param)
{
    // Appends with "?" when the target has no query yet, otherwise with "&". Example:
    // "/dashboard?page=2" plus "forgot=1" gives "/dashboard?page=2&forgot=1". param is appended as
    // given, with no encoding.
    return target + (target.find('?') == std::string::npos ? "?" : "&") + param;
}

// Counts memories, not files, so one file's increments can continue on the next page.
constexpr std::int64_t dashboardPageSize = 50;
// What a dashboard entry shows at most: its first lines folded, up to 2000 characters unfolded.
constexpr std::int64_t shownCharacters = 2000;
// Fold limits handed to makePreview for the head of each preview. listMemories reads
// headCharacters + 1 characters of each text.
constexpr std::size_t headLines = 3;
constexpr std::size_t headCharacters = 240;

// Why a request is turned away before its body is read; absent when it may go on.
std::optional<std::pair<int, std::string>> refusal(const httplib::Request &request)
{
    // Checked first, so a request naming another host gets 421 whatever else is wrong with it.
    if (!isLoopbackHost(request.get_header_value("Host")))
        return std::pair(421, "this service answers only to localhost, 127.0.0.1 or [::1]");
    const std::string encoding = request.get_header_value("Content-Encoding");
    // An empty header and "identity" both mean an unencoded body; any other value gets 415.
    if (!encoding.empty() && encoding != "identity")
        return std::pair(415, "compressed request bodies are not accepted (Content-Encoding: " + encoding + ")");
    const bool chunked = request.has_header("Transfer-Encoding");
    // Only the single value "chunked" passes; a list such as "gzip, chunked" gets 501.
    if (chunked && request.get_header_value("Transfer-Encoding") != "chunked")
        return std::pair(501, "only the chunked transfer encoding is accepted");
    if (request.has_header("Content-Length")) {
        // With both framings present, where the body ends is ambiguous, so the request gets 400.
        if (chunked)
            return std::pair(400, "a request cannot have both Content-Length and Transfer-Encoding");
        const std::string length = request.get_header_value("Content-Length");
        // Twelve digits at most keeps stoull far from overflow, and a sign or space fails the
        // digit test. A 12-digit length can still be over the limit; the next check catches that.
        if (length.empty() || length.size() > 12 || !std::all_of(length.begin(), length.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            return std::pair(400, "Content-Length must be a number");
        // Runs before any body byte is read. registerRoutes also hands maxBodySize to httplib
        // through set_payload_max_length.
        if (std::stoull(length) > MemoryService::maxBodySize)
            return std::pair(413, "the request body is larger than 32 MiB");
    }
    return std::nullopt;
}

} // namespace

// m_db opens the file before the body runs. content_hash is registered per connection on that
// handle, and this must happen before migrate because the second schema step calls it in SQL.
MemoryService::MemoryService(const std::string &databasePath, ServiceOptions options)
    : m_options(std::move(options)), m_db(databasePath)
{
    sqlite3_create_function_v2(m_db.handle(), "content_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               contentHashFunction, nullptr, nullptr, nullptr);
    migrate();
}

// When a clock was configured it replaces the wall clock, so expiries follow the supplied time.
// The result is seconds since the Unix epoch as a double, the unit every *_at column uses.
double MemoryService::now() const
{
    if (m_options.clock)
        return m_options.clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each pending step runs in its own transaction together with its user_version bump, so an
// interrupted run leaves the schema at a whole step. Example: a database at 1 runs only step index
// 1 and ends at 2; a database at 0 runs both steps.
void MemoryService::migrate()
{
    const int done = m_db.userVersion();
    const int steps = static_cast<int>(std::size(migrations));
    // A count above the steps listed here means a newer schema, so the database is left untouched
    // and construction fails.
    if (done > steps)
        throw DatabaseError("the database is from a newer version of the service (schema " + std::to_string(done) + ")");
    for (int step = done; step < steps; ++step) {
        Transaction transaction(m_db);
        m_db.execute(migrations[step]);
        m_db.setUserVersion(step + 1);
        transaction.commit();
    }
}

std::string MemoryService::origin(const httplib::Request &request) const
{
    // The Host header was checked to be a loopback name before routing.
    return "http://" + request.get_header_value("Host");
}

// Each route's action runs inside this wrapper in a fixed order: origin check for forms, JSON
// parse and API key read without the lock, then lock, transaction, key lookup, action and commit.
// Any exception leaves the transaction uncommitted and is answered as JSON instead. route is
// captured by copy.
httplib::Server::Handler MemoryService::handlerFor(const Route &route)
{
    // Captures this, so the service must outlive the server the handler is given to.
    return [this, route](const httplib::Request &request, httplib::Response &response) {
        try {
            if (route.access == Access::form) {
                // A form posted from another origin is refused whatever it carries.
                const std::string own = origin(request);
                const std::string from = request.has_header("Origin") ? request.get_header_value("Origin")
                                                                      : request.get_header_value("Referer");
                // Origin is used when present, otherwise Referer. A form that sends neither passes
                // this check; the routes then check their own form tokens.
                if ((request.has_header("Origin") || request.has_header("Referer")) && !isSameOrigin(from, own))
                    throw RequestError(403, "this form may only be sent from " + own);
            }
            // The body is parsed before the lock, so a large one does not hold up other requests.
            JsonBody body;
            if (route.body == Body::json) {
                // Only Body::json routes parse the body. Other routes pass on a
                // default-constructed JsonBody value.
                body = parseJsonObject(request.body);
                if (!body.ok())
                    throw RequestError(400, body.error);
            }
            std::string key;
            if (route.access == Access::apiKey) {
                // Read before the lock, so a request without a key is refused without touching the
                // database.
                key = request.get_header_value("X-Quorral-Key");
                if (key.empty())
                    throw RequestError(401, "missing API key: send it in the X-Quorral-Key header");
            }
            // One mutex serializes all database work. The export provider and the test routes take
            // the same lock.
            std::lock_guard lock(m_lock);
            // Opened under the lock, so one request's reads and writes form a single unit with no
            // other request in between.
            Transaction transaction(m_db);
            std::optional<User> user;
            if (route.access == Access::apiKey) {
                user = userForKey(key);
                if (!user)
                    throw RequestError(401, "unknown API key");
            }
            (this->*route.action)(Call{request, body.value, user ? &*user : nullptr}, response);
            // Commits after the response has been filled. If the commit throws, the catch below
            // replaces that response with a 500.
            transaction.commit();
        } catch (const RequestError &error) {
            // Errors the client caused keep their own status and message.
            sendJson(response, {{"error", error.what()}}, error.status);
        } catch (const std::exception &error) {
            // Any other exception, database errors included, becomes a 500 with its message
            // appended.
            sendJson(response, {{"error", std::string("internal error: ") + error.what()}}, 500);
        }
    };
}

// Loads one full user row. incognito_global is stored as an integer and any nonzero value means
// true; email may be NULL.
std::optional<MemoryService::User> MemoryService::userById(std::int64_t id)
{
    auto s = m_db.prepare("SELECT id, api_key, display_name, email, referral_code, incognito_global FROM users WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return User{s.integer(0), s.text(1), s.text(2), s.optionalText(3), s.text(4), s.integer(5) != 0};
}

// Two lookups: the id by its exact key, then the full row through userById. An unknown key gives
// nullopt, which handlerFor answers with 401.
std::optional<MemoryService::User> MemoryService::userForKey(const std::string &key)
{
    auto s = m_db.prepare("SELECT id FROM users WHERE api_key = ?");
    s.bind(1, std::string_view(key));
    if (!s.step())
        return std::nullopt;
    return userById(s.integer(0));
}

// Looks up the row for the session cookie and refuses it once it has been idle longer than
// sessionIdleLifetime, deleting the row. A live session has last_seen moved to now, so every page
// view extends it. A session whose user row is gone also gives nullopt. These writes belong to the
// caller's transaction.
std::optional<MemoryService::Session> MemoryService::sessionFor(const httplib::Request &request)
{
    std::optional<std::string> token;
    // Cookie headers are read in order until one carries the session cookie; any later header is
    // not read.
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie") && !token; ++i)
        token = cookieValue(request.get_header_value("Cookie", i), sessionCookie);
    if (!token || token->empty())
        return std::nullopt;
    auto s = m_db.prepare("SELECT user_id, form_token, last_seen FROM sessions WHERE token = ?");
    s.bind(1, std::string_view(*token));
    if (!s.step())
        return std::nullopt;
    const std::int64_t userId = s.integer(0);
    std::optional<std::string> formToken = s.optionalText(1);
    const double lastSeen = s.real(2);
    // Example with a 3600-second lifetime: last seen at 1000 and now 4601 gives 3601 > 3600, so
    // the row is deleted; at 4600 it is kept.
    if (now() - lastSeen > m_options.sessionIdleLifetime) {
        m_db.prepare("DELETE FROM sessions WHERE token = ?").bind(1, std::string_view(*token)).run();
        return std::nullopt;
    }
    if (!formToken)
        formToken = randomToken(24); // a session from before form tokens
    // Also stores a token created just above, so from then on the session keeps that one form
    // token.
    m_db.prepare("UPDATE sessions SET last_seen = ?, form_token = ? WHERE token = ?")
        .bind(1, now()).bind(2, std::string_view(*formToken)).bind(3, std::string_view(*token)).run();
    auto user = userById(userId);
    if (!user)
        return std::nullopt;
    return Session{*token, *formToken, *user};
}

void MemoryService::checkFormToken(const Session &session, const httplib::Request &request)
{
    if (!secretsEqual(request.get_param_value("csrf_token"), session.formToken))
        throw RequestError(403, "the form is out of date: load the page again");
}

// The API key is "qo_sk_" followed by 48 hex characters, and the referral code is 8 hex
// characters. Display names are numbered by the current user count: with two users stored, the new
// one is "Local user 3". Only api_key is UNIQUE in the schema.
MemoryService::User MemoryService::createUser()
{
    User user;
    user.apiKey = "qo_sk_" + randomToken(24);
    user.referralCode = randomToken(4);
    auto count = m_db.prepare("SELECT COUNT(*) FROM users");
    count.step();
    // The number comes from COUNT(*), so it equals this user's position only while no user row is
    // removed.
    user.displayName = "Local user " + std::to_string(count.integer(0) + 1);
    auto insert = m_db.prepare("INSERT INTO users (api_key, display_name, referral_code, created_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, std::string_view(user.apiKey)).bind(2, std::string_view(user.displayName)).bind(3, std::string_view(user.referralCode)).bind(4, now());
    insert.run();
    // The id of the last insert on this connection. m_lock keeps another request's insert from
    // coming in between.
    user.id = m_db.lastInsertId();
    return user;
}

// Appends one row per call; count records how many items it covered, such as the number of files
// in an import. stats counts these rows with COUNT(*) and does not sum count.
void MemoryService::recordEvent(std::int64_t userId, const char *kind, std::int64_t count)
{
    auto s = m_db.prepare("INSERT INTO events (user_id, kind, at, count) VALUES (?, ?, ?, ?)");
    s.bind(1, userId).bind(2, std::string_view(kind)).bind(3, now()).bind(4, count);
    s.run();
}

// The global flag answers without a query. Otherwise only a stored row with exactly this source
// string makes the source incognito.
bool MemoryService::isIncognito(const User &user, const std::string &source)
{
    if (user.incognitoGlobal)
        return true;
    auto s = m_db.prepare("SELECT 1 FROM incognito_sources WHERE user_id = ? AND source = ?");
    s.bind(1, user.id).bind(2, std::string_view(source));
    return s.step();
}

// Starts a device sign-in: stores a pending code with an expiry, and answers with the secret
// device_code used for polling and a login_url carrying the short user code. device_type is
// checked to be a string but is never stored. expires_in is the configured lifetime truncated to
// whole seconds.
void MemoryService::deviceLogin(const Call &call, httplib::Response &response)
{
    if (const auto type = call.body.find("device_type"); type != call.body.end() && !type->is_string())
        throw RequestError(400, "\"device_type\" must be a string");
    const std::string deviceCode = randomToken(32);
    const std::string userCode = randomUserCode();
    // user_code is UNIQUE in the table, and user_id stays NULL until approval.
    auto s = m_db.prepare("INSERT INTO device_codes (device_code, user_code, expires_at, state) VALUES (?, ?, ?, 'pending')");
    s.bind(1, std::string_view(deviceCode)).bind(2, std::string_view(userCode)).bind(3, now() + m_options.deviceCodeLifetime);
    s.run();
    sendJson(response, {{"device_code", deviceCode},
                        {"login_url", origin(call.request) + "/device?user_code=" + userCode},
                        {"expires_in", static_cast<std::int64_t>(m_options.deviceCodeLifetime)}});
}

// Polled with ?code=. An unknown or empty code answers expired. A granted code returns the API key
// once and becomes consumed, which later reads as expired. A pending code answers pending until
// expires_at. The granted branch runs before the time check, so a code approved in time can be
// collected even after it expires.
void MemoryService::deviceVerify(const Call &call, httplib::Response &response)
{
    const std::string code = call.request.get_param_value("code");
    auto s = m_db.prepare("SELECT state, expires_at, user_id FROM device_codes WHERE device_code = ?");
    s.bind(1, std::string_view(code));
    // The statement is bound before the empty check. With an empty code, step is never called
    // because || short-circuits.
    if (code.empty() || !s.step()) {
        sendJson(response, {{"status", "expired"}});
        return;
    }
    const std::string state = s.text(0);
    const double expiresAt = s.real(1);
    // NULL until approval; the value is used only in the granted branch.
    const std::int64_t userId = s.integer(2);
    if (state == "granted") {
        // The key is handed out once; the code is spent afterwards.
        auto spend = m_db.prepare("UPDATE device_codes SET state = 'consumed' WHERE device_code = ?");
        spend.bind(1, std::string_view(code)).run();
        const auto user = userById(userId);
        if (!user)
            throw std::runtime_error("granted device code without a user");
        sendJson(response, {{"status", "granted"}, {"api_key", user->apiKey}});
        return;
    }
    if (state == "consumed" || now() >= expiresAt) {
        sendJson(response, {{"status", "expired"}});
        return;
    }
    sendJson(response, {{"status", "pending"}});
}

// Maps a row to what the approval page shows: pending or expired depending on the time, and
// granted for both granted and consumed. An unknown code gives nullopt, which both device page
// routes answer with 404.
std::optional<std::string> MemoryService::userCodeState(const std::string &userCode)
{
    auto s = m_db.prepare("SELECT state, expires_at FROM device_codes WHERE user_code = ?");
    s.bind(1, std::string_view(userCode));
    if (!s.step())
        return std::nullopt;
    const std::string state = s.text(0);
    if (state == "pending")
        return now() >= s.real(1) ? "expired" : "pending";
    return "granted"; // granted, or granted and already collected
}

// Renders the approval page and makes sure the browser holds a form cookie. An existing cookie of
// the right length is reused, so several open sign-in pages share one token.
void MemoryService::devicePageRoute(const Call &call, httplib::Response &response)
{
    const std::string userCode = call.request.get_param_value("user_code");
    const auto state = userCodeState(userCode);
    if (!state) {
        sendHtml(response, messagePage("Unknown code", "This sign-in link is not valid."), 404);
        return;
    }
    // Nobody is signed in yet, so the approval form's token is tied to a cookie of its own,
    // which a page of another origin can neither read nor set.
    std::optional<std::string> token = cookieValue(call.request.get_header_value("Cookie"), deviceFormCookie);
    // 48 is the length randomToken(24) produces. A missing cookie or one of any other length is
    // replaced.
    if (!token || token->size() != 48) {
        token = randomToken(24);
        // SameSite=Strict keeps browsers from sending the cookie on cross-site requests, and
        // HttpOnly hides it from page scripts.
        response.set_header("Set-Cookie", std::string(deviceFormCookie) + "=" + *token + "; Path=/device; HttpOnly; SameSite=Strict");
    }
    sendHtml(response, devicePage(userCode, *state, *token));
}

// Double-submit check: the cookie and the form's csrf_token must be equal and non-empty. Only a
// pending code is granted; any other state re-renders the page as it stands. Every approval
// creates a new user, so approving two device codes produces two separate accounts.
void MemoryService::deviceApprove(const Call &call, httplib::Response &response)
{
    const auto cookie = cookieValue(call.request.get_header_value("Cookie"), deviceFormCookie);
    // Only the first Cookie header is read here, unlike in sessionFor.
    if (!cookie || cookie->empty() || !secretsEqual(*cookie, call.request.get_param_value("csrf_token")))
        throw RequestError(403, "the form is out of date: load the sign-in page again");
    const std::string userCode = call.request.get_param_value("user_code");
    const auto state = userCodeState(userCode);
    if (!state) {
        sendHtml(response, messagePage("Unknown code", "This sign-in link is not valid."), 404);
        return;
    }
    if (*state != "pending") {
        sendHtml(response, devicePage(userCode, *state, *cookie));
        return;
    }
    const User user = createUser();
    // user_code is UNIQUE, so this changes at most one row.
    auto grant = m_db.prepare("UPDATE device_codes SET state = 'granted', user_id = ? WHERE user_code = ?");
    grant.bind(1, user.id).bind(2, std::string_view(userCode)).run();
    sendHtml(response, devicePage(userCode, "granted", *cookie));
}

// Turns an API key into a browser link valid for a fixed 300 seconds. The token is 48 hex
// characters and stays in magic_links until magicLink spends it.
void MemoryService::magicLogin(const Call &call, httplib::Response &response)
{
    const std::string token = randomToken(24);
    auto s = m_db.prepare("INSERT INTO magic_links (token, user_id, expires_at) VALUES (?, ?, ?)");
    // call.user is set because the route is registered with Access::apiKey, and handlerFor refuses
    // unknown keys before the action runs.
    s.bind(1, std::string_view(token)).bind(2, call.user->id).bind(3, now() + 300).run();
    sendJson(response, {{"login_url", origin(call.request) + "/magic?token=" + token}});
}

// Spends a link: the token row is deleted, a session is created with its own fresh form token, the
// cookie is set and the browser is redirected with 303 so the next request is a GET. A token that
// is unknown, empty or expired gets the 403 page.
void MemoryService::magicLink(const Call &call, httplib::Response &response)
{
    const std::string token = call.request.get_param_value("token");
    auto s = m_db.prepare("SELECT user_id, expires_at FROM magic_links WHERE token = ?");
    s.bind(1, std::string_view(token));
    // Expiry is exclusive: when now equals expires_at, the link is already refused.
    if (token.empty() || !s.step() || now() >= s.real(1)) {
        sendHtml(response, messagePage("Link expired", "Open the dashboard from Quorral again."), 403);
        return;
    }
    const std::int64_t userId = s.integer(0);
    m_db.prepare("DELETE FROM magic_links WHERE token = ?").bind(1, std::string_view(token)).run();
    const std::string session = randomToken(24);
    m_db.prepare("INSERT INTO sessions (token, user_id, created_at, form_token, last_seen) VALUES (?, ?, ?, ?, ?)")
        .bind(1, std::string_view(session)).bind(2, userId).bind(3, now()).bind(4, std::string_view(randomToken(24))).bind(5, now()).run();
    // Only a path on this origin is followed, so a link cannot send the browser elsewhere.
    std::string target = call.request.get_param_value("redirect");
    if (!isLocalPath(target))
        target = "/dashboard";
    // Max-Age is the idle lifetime in whole seconds, so the cookie lives as long as a session that
    // is never used.
    response.set_header("Set-Cookie", std::string(sessionCookie) + "=" + session + "; Path=/; HttpOnly; SameSite=Lax; Max-Age="
                                          + std::to_string(static_cast<std::int64_t>(m_options.sessionIdleLifetime)));
    response.set_redirect(target, 303);
}

// Joins the messages' content strings with blank lines into one memory that has no path. Each
// message also needs a string role, which is checked but not stored. Example: contents "a" and "b"
// store "a\n\nb". With no text at all the answer is 400. For an incognito source nothing is
// stored, yet the event is recorded and the answer still says accepted.
void MemoryService::ingest(const Call &call, httplib::Response &response)
{
    const auto &messages = member(call.body, "messages", &json::is_array, "an array of messages");
    const std::string source = member(call.body, "source", &json::is_string, "a string").get<std::string>();
    const auto tag = optionalString(call.body, "context_tag");
    std::string content;
    for (const auto &message : messages) {
        if (!message.is_object())
            throw RequestError(400, "every message must be an object");
        const auto &text = member(message, "content", &json::is_string, "a string").get_ref<const std::string &>();
        member(message, "role", &json::is_string, "a string");
        // The separator goes in only after some text has been collected, so a leading empty
        // message adds nothing.
        if (!content.empty())
            content += "\n\n";
        content += text;
    }
    if (content.empty())
        throw RequestError(400, "a memory needs some content");
    // The incognito check comes after validation, so a malformed request is refused even for an
    // incognito source.
    if (!isIncognito(*call.user, source)) {
        auto s = m_db.prepare("INSERT INTO memories (user_id, source, path, context_tag, content, content_hash, created_at, updated_at) "
                              "VALUES (?, ?, NULL, ?, ?, ?, ?, ?)");
        s.bind(1, call.user->id).bind(2, std::string_view(source)).bind(3, tag).bind(4, std::string_view(content))
            .bind(5, contentHash(content)).bind(6, now()).bind(7, now());
        s.run();
    }
    recordEvent(call.user->id, "ingest", 1);
    sendJson(response, {{"accepted", true}});
}

// Stores each file as a new row (an increment) unless the same user, source and path already has a
// row with byte-identical text. Every file is validated before the first insert, so one bad file
// rejects the whole upload. files_queued is the number of files sent, whether stored or skipped as
// repeats.
void MemoryService::import(const Call &call, httplib::Response &response)
{
    const std::string source = member(call.body, "source", &json::is_string, "a string").get<std::string>();
    const auto &files = member(call.body, "files", &json::is_array, "an array of files");
    if (m_options.testRoutes) { // routes run under m_lock already
        m_importLog.push_back({{"source", source}, {"files", files.size()}, {"failed", m_failingImports > 0}});
        if (m_failingImports > 0) {
            --m_failingImports;
            // Answered before validation and without recording an event, so nothing is stored;
            // handlerFor still commits the log-only state.
            sendJson(response, {{"error", "failing on purpose"}}, 500);
            return;
        }
    }
    // Validate everything before storing anything.
    for (const auto &file : files) {
        if (!file.is_object())
            throw RequestError(400, "every file must be an object");
        member(file, "path", &json::is_string, "a string");
        member(file, "content", &json::is_string, "a string");
        optionalString(file, "context_tag");
    }
    if (isIncognito(*call.user, source)) {
        sendJson(response, {{"accepted", true}, {"files_queued", 0}, {"skipped_incognito", true}});
        return;
    }
    // Each upload of a file is its next increment; the same text sent again is stored once.
    auto same = m_db.prepare("SELECT content FROM memories WHERE user_id = ? AND source = ? AND path = ? AND content_hash = ?");
    // Both statements are prepared once, then rebound and reset for each file.
    auto insert = m_db.prepare(
        "INSERT INTO memories (user_id, source, path, context_tag, content, content_hash, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto &file : files) {
        const auto &path = file.at("path").get_ref<const std::string &>();
        const auto &content = file.at("content").get_ref<const std::string &>();
        // The hash narrows the lookup through the memories_by_file index; the full texts are
        // compared below, so a hash collision does not hide a new text.
        const std::int64_t hash = contentHash(content);
        same.bind(1, call.user->id).bind(2, std::string_view(source)).bind(3, std::string_view(path)).bind(4, hash);
        bool stored = false;
        // Stops at the first row whose text is equal; rows with the same hash but different text
        // are passed over.
        while (!stored && same.step())
            stored = same.view(0) == content;
        // Reset so the next file can rebind; without it, the next step would continue this file's
        // result rows.
        same.reset();
        if (stored)
            continue;
        // context_tag is read again here; it was validated above. Sending the same text with a new
        // tag stores nothing, so the new tag is dropped. A second identical file within one upload
        // finds the first one's row, since that insert is already visible inside this transaction.
        insert.bind(1, call.user->id).bind(2, std::string_view(source)).bind(3, std::string_view(path))
            .bind(4, optionalString(file, "context_tag")).bind(5, std::string_view(content)).bind(6, hash).bind(7, now()).bind(8, now());
        insert.run();
        insert.reset();
    }
    recordEvent(call.user->id, "import", static_cast<std::int64_t>(files.size()));
    sendJson(response, {{"accepted", true}, {"files_queued", files.size()}, {"skipped_incognito", false}});
}

// tokens_saved assumes four characters per token of stored text, and saved_usd prices each token
// at 3e-6. Example: 10000 characters give 2500 tokens and 0.0075. total_conversations counts
// distinct (source, path) files and leaves out memories without a path. ingest_calls counts every
// event row, imports included; the today figures start at midnight UTC.
void MemoryService::stats(const Call &call, httplib::Response &response)
{
    const User &user = *call.user;
    auto totals = m_db.prepare("SELECT COUNT(*), COALESCE(SUM(LENGTH(content)), 0) FROM memories WHERE user_id = ?");
    totals.bind(1, user.id).step();
    const std::int64_t memories = totals.integer(0);
    const std::int64_t tokensSaved = totals.integer(1) / 4;
    auto files = m_db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM memories WHERE user_id = ? AND path IS NOT NULL GROUP BY source, path)");
    files.bind(1, user.id).step();
    const std::int64_t conversations = files.integer(0);
    auto calls = m_db.prepare("SELECT COUNT(*) FROM events WHERE user_id = ?");
    calls.bind(1, user.id).step();
    const double dayStart = startOfUtcDay(now());
    auto todayIngests = m_db.prepare("SELECT COUNT(*) FROM events WHERE user_id = ? AND at >= ?");
    todayIngests.bind(1, user.id).bind(2, dayStart).step();
    auto todayNew = m_db.prepare("SELECT COUNT(*) FROM memories WHERE user_id = ? AND created_at >= ?");
    todayNew.bind(1, user.id).bind(2, dayStart).step();
    sendJson(response, {{"total_memories", memories},
                        {"total_conversations", conversations},
                        {"tokens_saved", tokensSaved},
                        {"saved_usd", static_cast<double>(tokensSaved) * 3e-6},
                        {"optimize_calls", 0},
                        {"ingest_calls", calls.integer(0)},
                        {"today", {{"recalls", 0}, {"ingests", todayIngests.integer(0)}, {"new_memories", todayNew.integer(0)}}}});
}

// XP is the current memory count, so forgetting memories lowers the level. is_pioneer is true for
// user ids 1 to 100. xp_next_level and email are added only when they exist.
void MemoryService::profile(const Call &call, httplib::Response &response)
{
    const User &user = *call.user;
    auto count = m_db.prepare("SELECT COUNT(*) FROM memories WHERE user_id = ?");
    count.bind(1, user.id).step();
    const std::int64_t memories = count.integer(0);
    const Level level = levelFor(memories);
    json body = {{"display_name", user.displayName},
                 {"qo_id", "qo_" + std::to_string(user.id)},
                 {"plan", "free"},
                 {"level", level.level},
                 {"level_label", level.label},
                 {"xp", memories},
                 {"xp_current_level", level.current},
                 {"is_max_level", !level.next.has_value()},
                 {"memory_count", memories},
                 {"referral_code", user.referralCode},
                 {"is_pioneer", user.id <= 100}};
    if (level.next)
        body["xp_next_level"] = *level.next;
    if (user.email)
        body["email"] = *user.email;
    sendJson(response, body);
}

// incognito_sources lists the stored rows sorted by source; budget_preset is a fixed value.
void MemoryService::settings(const Call &call, httplib::Response &response)
{
    json sources = json::array();
    auto s = m_db.prepare("SELECT source FROM incognito_sources WHERE user_id = ? ORDER BY source");
    s.bind(1, call.user->id);
    while (s.step())
        sources.push_back(s.text(0));
    json body = {{"incognito_global", call.user->incognitoGlobal}, {"incognito_sources", sources}, {"budget_preset", "balanced"}};
    if (call.user->email)
        body["email"] = *call.user->email;
    sendJson(response, body);
}

// Sends the 401 page itself when there is no session and still returns nullopt, so callers only
// need to return; what names the page in the message.
std::optional<MemoryService::Session> MemoryService::pageSession(const httplib::Request &request, httplib::Response &response,
                                                                 const char *what)
{
    auto session = sessionFor(request);
    if (!session)
        sendHtml(response, messagePage("Not signed in", std::string("Open ") + what + " from Quorral to sign in."), 401);
    return session;
}

// Returns (memories, files) matching the filter. filter.bind fills whereSql's placeholders
// starting at parameter 1 with the user id. For files, NULL paths group together, so a source's
// memories without a path count as one file.
std::pair<std::int64_t, std::int64_t> MemoryService::countMemories(std::int64_t userId, const MemoryFilter &filter)
{
    auto memories = m_db.prepare("SELECT COUNT(*) FROM memories WHERE " + filter.whereSql());
    filter.bind(memories, 1, userId);
    memories.step();
    auto files = m_db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM memories WHERE " + filter.whereSql() + " GROUP BY source, path)");
    filter.bind(files, 1, userId);
    files.step();
    return {memories.integer(0), files.integer(0)};
}

// Keeps each file's increments together: files come newest increment first, and each file's
// increments oldest first. Consecutive rows with the same source and path are merged into one
// FileHistory. Example: file A has ids 3 and 9 and file B has id 7. file_last is 9 for A and 7 for
// B, so the rows come as 3, 9, 7.
std::vector<FileHistory> MemoryService::dashboardMemories(std::int64_t userId, const MemoryFilter &filter, std::int64_t limit,
                                                         std::int64_t offset)
{
    // The page's rows are picked over ids and file names alone; only those rows' texts are read,
    // and only their start.
    auto s = m_db.prepare("WITH page AS (SELECT id, MAX(id) OVER (PARTITION BY source, path) AS file_last FROM memories WHERE "
                          + filter.whereSql()
                          + " ORDER BY file_last DESC, id LIMIT ? OFFSET ?) "
                            "SELECT m.id, m.source, m.path, m.context_tag, substr(m.content, 1, ?), length(m.content), m.created_at "
                            "FROM page JOIN memories m ON m.id = page.id ORDER BY page.file_last DESC, page.id");
    // Parameters are bound in the order they appear in the SQL: the filter's, then LIMIT, OFFSET
    // and the substr length.
    const int next = filter.bind(s, 1, userId);
    s.bind(next, limit).bind(next + 1, offset).bind(next + 2, shownCharacters);
    std::vector<FileHistory> files;
    while (s.step()) {
        auto source = s.text(1);
        auto path = s.optionalText(2);
        // path is optional, and two absent paths compare equal here, which matches how PARTITION
        // BY groups NULLs.
        if (files.empty() || files.back().source != source || files.back().path != path)
            files.push_back({std::move(source), std::move(path), {}});
        const std::int64_t characters = s.integer(5);
        // Whether the text fits is judged by its full length, not by the 2000-character slice that
        // was read.
        Preview preview = makePreview(s.view(4), characters <= shownCharacters, headLines, headCharacters);
        files.back().increments.push_back({s.integer(0), s.optionalText(3), std::move(preview.head), std::move(preview.rest),
                                           preview.cut, characters, s.real(6)});
    }
    return files;
}

// Loads one memory only if it belongs to userId, as a FileHistory with a single increment, so the
// forget page can render it the way the dashboard renders a file.
std::optional<FileHistory> MemoryService::memoryById(std::int64_t userId, std::int64_t id)
{
    auto s = m_db.prepare("SELECT source, path, context_tag, substr(content, 1, ?), length(content), created_at FROM memories "
                          "WHERE id = ? AND user_id = ?");
    s.bind(1, shownCharacters).bind(2, id).bind(3, userId);
    if (!s.step())
        return std::nullopt;
    const std::int64_t characters = s.integer(4);
    Preview preview = makePreview(s.view(3), characters <= shownCharacters, headLines, headCharacters);
    FileHistory file{s.text(0), s.optionalText(1), {}};
    file.increments.push_back({id, s.optionalText(2), std::move(preview.head), std::move(preview.rest), preview.cut, characters, s.real(5)});
    return file;
}

// Builds the view: the user's sources for the filter menu (ignoring the filter), the counts under
// the filter, the page count rounded up, and the rows of one page. Example: 101 memories give 3
// pages, and page=7 shows page 3.
void MemoryService::dashboard(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    DashboardView view;
    view.displayName = session->user.displayName;
    view.formToken = session->formToken;
    view.filter = MemoryFilter::fromRequest(call.request);
    auto sources = m_db.prepare("SELECT DISTINCT source FROM memories WHERE user_id = ? ORDER BY source");
    sources.bind(1, session->user.id);
    while (sources.step())
        view.sources.push_back(sources.text(0));
    std::tie(view.totalMemories, view.totalFiles) = countMemories(session->user.id, view.filter);
    // An empty result still has one page, so page is never below 1 and the offset is never
    // negative.
    view.pages = std::max<std::int64_t>(1, (view.totalMemories + dashboardPageSize - 1) / dashboardPageSize);
    // A page past the end (after forgetting the last memories of it) shows the last one.
    view.page = std::min(countParam(call.request.get_param_value("page"), 1'000'000'000).value_or(1), view.pages);
    view.files = dashboardMemories(session->user.id, view.filter, dashboardPageSize, (view.page - 1) * dashboardPageSize);
    // forgot=0 is kept as zero, which countParam would refuse; values from 1 up go through
    // countParam, and anything else shows no notice.
    if (const std::string forgot = call.request.get_param_value("forgot"); forgot == "0")
        view.forgotten = 0;
    else
        view.forgotten = countParam(forgot, 1'000'000'000);
    sendHtml(response, dashboardPage(view));
}

// Confirmation page for one memory. Ids go through countParam, so 0, negative numbers and
// non-digits get the 404 page without any query.
void MemoryService::forgetMemoryPageRoute(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    const auto id = countParam(call.request.get_param_value("id"), std::numeric_limits<std::int64_t>::max());
    const auto memory = id ? memoryById(session->user.id, *id) : std::nullopt;
    if (!memory) {
        sendHtml(response, messagePage("No such memory", "It may have been forgotten already."), 404);
        return;
    }
    sendHtml(response, forgetMemoryPage(*memory, dashboardTarget(call.request.get_param_value("back")), session->formToken));
}

// Deletes only a memory the signed-in user owns. A bad id or another user's id still redirects,
// with forgot=0.
void MemoryService::forgetMemory(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    checkFormToken(*session, call.request);
    const auto id = countParam(call.request.get_param_value("id"), std::numeric_limits<std::int64_t>::max());
    std::int64_t forgotten = 0;
    if (id) {
        m_db.prepare("DELETE FROM memories WHERE id = ? AND user_id = ?").bind(1, *id).bind(2, session->user.id).run();
        // changes() counts rows touched by the last statement on the connection, here 1 or 0.
        forgotten = m_db.changes();
    }
    response.set_redirect(withParam(dashboardTarget(call.request.get_param_value("back")), "forgot=" + std::to_string(forgotten)), 303);
}

// Counts the file's increments through a filter limited to this source and file; a count of zero
// covers both an unknown file and one already forgotten.
void MemoryService::forgetFilePageRoute(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    const std::string source = call.request.get_param_value("source");
    const std::string path = call.request.get_param_value("file");
    MemoryFilter filter;
    filter.source = source;
    filter.file = path;
    const std::int64_t count = countMemories(session->user.id, filter).first;
    if (count == 0) {
        sendHtml(response, messagePage("No such file", "Nothing is stored for it; it may have been forgotten already."), 404);
        return;
    }
    sendHtml(response, forgetFilePage(source, path, count, dashboardTarget(call.request.get_param_value("back")), session->formToken));
}

// Deletes every increment of one source and path. Memories without a path never match, because
// path = ? is not true for NULL.
void MemoryService::forgetFile(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    checkFormToken(*session, call.request);
    m_db.prepare("DELETE FROM memories WHERE user_id = ? AND source = ? AND path = ?")
        .bind(1, session->user.id).bind(2, std::string_view(call.request.get_param_value("source")))
        .bind(3, std::string_view(call.request.get_param_value("file"))).run();
    // Back to the dashboard without the filter for a file that is gone now.
    std::string back = dashboardTarget(call.request.get_param_value("back"));
    // A back target that filtered by file is dropped entirely, its other filters included.
    if (back.find("file=") != std::string::npos)
        back = "/dashboard";
    response.set_redirect(withParam(back, "forgot=" + std::to_string(m_db.changes())), 303);
}

// The format is checked before anything is sent. httplib then calls the provider repeatedly after
// this handler has returned, outside handlerFor's transaction. Each call reads one batch under
// m_lock, adds it to the MemoryExport and writes out what has built up; the last call writes
// finish() and closes the sink. Rows changed between calls may or may not appear.
void MemoryService::sendExport(std::int64_t userId, const MemoryFilter &filter, const httplib::Request &request,
                               httplib::Response &response)
{
    const std::string formatName = request.has_param("format") ? request.get_param_value("format") : "jsonl";
    const auto format = exportFormatNamed(formatName);
    if (!format)
        throw RequestError(400, "\"format\" must be jsonl or markdown, not \"" + formatName + "\"");
    // Sent in batches, each read under the lock on its own, so a large export neither sits
    // whole in memory nor holds up other requests. A batch starts after the last row sent:
    // JSON Lines walks the ids in the order the memories came; Markdown goes file by file
    // (listed first), each file's memories by id.
    struct Progress {
        explicit Progress(ExportFormat format) : out(format) {}
        MemoryExport out;
        std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> files; // Markdown's, once listed
        // Index into files of the Markdown file being written.
        std::size_t file = 0;
        // Last id written: over all rows for JSON Lines, and within the current file for Markdown,
        // where it goes back to 0 for each new file.
        std::int64_t id = 0;
    };
    // Shared, so every copy of the provider sees one state across calls.
    auto progress = std::make_shared<Progress>(*format);
    const bool markdown = *format == ExportFormat::markdown;
    response.status = 200;
    response.set_header("Content-Disposition", std::string("attachment; filename=\"") + MemoryExport::fileName(*format) + "\"");
    // filter is copied into the lambda because the caller's filter is a temporary that is gone
    // before the first batch runs.
    response.set_chunked_content_provider(MemoryExport::contentType(*format), [this, userId, filter, markdown,
                                                                                progress](std::size_t, httplib::DataSink &sink) {
        // Rows per call; the Markdown branch may spread one batch over several files.
        constexpr std::int64_t batch = 200;
        const std::string columns = "SELECT id, source, path, context_tag, content, created_at FROM memories ";
        bool finished = false;
        try {
            std::lock_guard lock(m_lock);
            // Adds the rows of one query; how many there were.
            const auto read = [&](Statement &s) {
                std::int64_t rows = 0;
                while (s.step()) {
                    ++rows;
                    progress->id = s.integer(0);
                    progress->out.add({s.integer(0), s.text(1), s.optionalText(2), s.optionalText(3), s.text(4), s.real(5)});
                }
                return rows;
            };
            if (!markdown) {
                // The id range is walked in the table itself; an index on the user would make each batch sort them all.
                auto s = m_db.prepare(columns + "NOT INDEXED WHERE " + filter.whereSql() + " AND id > ? ORDER BY id LIMIT ?");
                const int next = filter.bind(s, 1, userId);
                s.bind(next, progress->id).bind(next + 1, batch);
                // Fewer than 200 rows means the end. Exactly 200 needs another call, which may
                // find no rows and then finishes.
                finished = read(s) < batch;
            } else {
                // The file list is read once, on the first call, and reused; a file first stored
                // later is not exported.
                if (!progress->files) {
                    progress->files.emplace();
                    auto list = m_db.prepare("SELECT source, path FROM memories WHERE " + filter.whereSql()
                                             + " GROUP BY source, path ORDER BY source, path");
                    filter.bind(list, 1, userId);
                    while (list.step())
                        progress->files->emplace_back(list.text(0), list.optionalText(1));
                }
                std::int64_t left = batch;
                while (left > 0 && progress->file < progress->files->size()) {
                    const auto &[source, path] = (*progress->files)[progress->file];
                    // path IS ? also matches NULL, so memories without a path are exported as a
                    // file of their own.
                    auto s = m_db.prepare(columns + "WHERE " + filter.whereSql() + " AND source = ? AND path IS ? AND id > ? ORDER BY id LIMIT ?");
                    const int next = filter.bind(s, 1, userId);
                    s.bind(next, std::string_view(source)).bind(next + 1, path).bind(next + 2, progress->id).bind(next + 3, left);
                    const std::int64_t rows = read(s);
                    // Example: with 200 left, a file yielding 50 rows is finished and 150 carry on
                    // to the next file. A file yielding exactly 200 stays current, and the next
                    // call reads its remaining rows, if any.
                    if (rows < left) { // the file is done; the rest of the batch goes to the next one
                        ++progress->file;
                        progress->id = 0;
                    }
                    left -= rows;
                }
                finished = progress->file >= progress->files->size();
            }
        } catch (const std::exception &) {
            return false; // the connection is closed: the download ends unfinished, not silently short
        }
        // finish() is used once, on the last call; earlier calls take() only what has built up so
        // far.
        const std::string text = finished ? progress->out.finish() : progress->out.take();
        // A failed write means the client went away; returning false stops the provider.
        if (!text.empty() && !sink.write(text.data(), text.size()))
            return false;
        // Ends the chunked body; httplib makes no further calls after this.
        if (finished)
            sink.done();
        return true;
    });
}

// Same export for a signed-in browser, filtered by the dashboard's query string, so the download
// matches the filter shown.
void MemoryService::dashboardExport(const Call &call, httplib::Response &response)
{
    const auto session = pageSession(call.request, response, "the dashboard");
    if (!session)
        return;
    sendExport(session->user.id, MemoryFilter::fromRequest(call.request), call.request, response);
}

// API-key version of the export; call.user is set by handlerFor.
void MemoryService::exportMemories(const Call &call, httplib::Response &response)
{
    sendExport(call.user->id, MemoryFilter::fromRequest(call.request), call.request, response);
}

// JSON listing, newest id first and paged. An absent page or per_page defaults to 1 or 50, but one
// present and invalid gets 400. Example: page 3 with per_page 20 skips the first 40 rows.
void MemoryService::listMemories(const Call &call, httplib::Response &response)
{
    const auto &request = call.request;
    const auto page = request.has_param("page") ? countParam(request.get_param_value("page"), 1'000'000'000) : 1;
    if (!page)
        throw RequestError(400, "\"page\" must be a whole number from 1 on");
    const auto perPage = request.has_param("per_page") ? countParam(request.get_param_value("per_page"), 200) : 50;
    if (!perPage)
        throw RequestError(400, "\"per_page\" must be a whole number from 1 to 200");
    const MemoryFilter filter = MemoryFilter::fromRequest(request);
    // Newest first; each with its first lines, never its whole text.
    auto s = m_db.prepare("SELECT id, source, path, context_tag, substr(content, 1, ?), length(content), created_at FROM memories WHERE "
                          + filter.whereSql() + " ORDER BY id DESC LIMIT ? OFFSET ?");
    // The substr length is parameter 1 because it comes before the WHERE clause, so the filter's
    // placeholders start at 2.
    s.bind(1, std::int64_t{headCharacters + 1});
    const int next = filter.bind(s, 2, call.user->id);
    s.bind(next, *perPage).bind(next + 1, (*page - 1) * *perPage);
    json memories = json::array();
    while (s.step()) {
        const std::int64_t characters = s.integer(5);
        // Whether the text fits is judged by its full length: with headCharacters at 240, a
        // 241-character text is folded. Only the head is sent.
        const Preview preview = makePreview(s.view(4), characters <= static_cast<std::int64_t>(headCharacters), headLines, headCharacters);
        const auto path = s.optionalText(2);
        const auto tag = s.optionalText(3);
        memories.push_back({{"id", s.integer(0)},
                            {"source", s.text(1)},
                            {"path", path ? json(*path) : json(nullptr)},
                            {"context_tag", tag ? json(*tag) : json(nullptr)},
                            {"preview", preview.head},
                            {"characters", characters},
                            {"created_at", isoTimestamp(s.real(6))}});
    }
    // total uses the same filter as the rows, so a client can work out the number of pages.
    sendJson(response, {{"memories", memories}, {"total", countMemories(call.user->id, filter).first}, {"page", *page},
                        {"per_page", *perPage}});
}

// The id is the path pattern's capture. A non-number, an unknown id and another user's memory all
// get the same 404.
void MemoryService::deleteMemory(const Call &call, httplib::Response &response)
{
    const std::string id = call.request.matches[1];
    const auto number = countParam(id, std::numeric_limits<std::int64_t>::max());
    if (number)
        m_db.prepare("DELETE FROM memories WHERE id = ? AND user_id = ?").bind(1, *number).bind(2, call.user->id).run();
    // changes() is read only after a delete has run, thanks to short-circuiting.
    if (!number || m_db.changes() == 0)
        throw RequestError(404, "no memory " + id + " in this account");
    sendJson(response, {{"deleted", 1}});
}

// Both parameters are required. A file with no rows gets 404, naming what was asked for.
void MemoryService::deleteFileMemories(const Call &call, httplib::Response &response)
{
    const std::string source = call.request.get_param_value("source");
    const std::string path = call.request.get_param_value("file");
    if (source.empty() || path.empty())
        throw RequestError(400, "say which file to forget with the \"source\" and \"file\" parameters");
    m_db.prepare("DELETE FROM memories WHERE user_id = ? AND source = ? AND path = ?")
        .bind(1, call.user->id).bind(2, std::string_view(source)).bind(3, std::string_view(path)).run();
    const std::int64_t deleted = m_db.changes();
    if (deleted == 0)
        throw RequestError(404, "no memories of " + path + " from " + source + " in this account");
    sendJson(response, {{"deleted", deleted}});
}

// Shows each known source with its own incognito state. A stub User with incognitoGlobal false is
// passed so the global switch does not mark every source; isIncognito uses only its id.
void MemoryService::settingsPageRoute(const Call &call, httplib::Response &response)
{
    const auto session = sessionFor(call.request);
    if (!session) {
        sendHtml(response, messagePage("Not signed in", "Open the settings from Quorral to sign in."), 401);
        return;
    }
    std::vector<std::pair<std::string, bool>> sources;
    // Only knownSources are listed; a stored source that is not among them stays stored but is not
    // shown.
    for (const char *source : knownSources)
        sources.emplace_back(source, isIncognito(User{session->user.id, "", "", {}, "", false}, source));
    sendHtml(response, settingsPage(session->user.incognitoGlobal, sources, call.request.has_param("saved"), session->formToken));
}

// Replaces the settings as a whole. A missing incognito_global checkbox means off, and the source
// rows are deleted and rebuilt from every incognito_source value. Redirects with 303 to the
// settings page with saved=1.
void MemoryService::saveSettingsPage(const Call &call, httplib::Response &response)
{
    const auto session = sessionFor(call.request);
    if (!session) {
        sendHtml(response, messagePage("Not signed in", "Open the settings from Quorral to sign in."), 401);
        return;
    }
    checkFormToken(*session, call.request);
    const auto &request = call.request;
    const std::int64_t userId = session->user.id;
    m_db.prepare("UPDATE users SET incognito_global = ? WHERE id = ?")
        .bind(1, std::int64_t{request.has_param("incognito_global") ? 1 : 0}).bind(2, userId).run();
    m_db.prepare("DELETE FROM incognito_sources WHERE user_id = ?").bind(1, userId).run();
    // Repeated form fields each count, so every checked box is read.
    const auto count = request.get_param_value_count("incognito_source");
    for (std::size_t i = 0; i < count; ++i) {
        m_db.prepare("INSERT OR IGNORE INTO incognito_sources (user_id, source) VALUES (?, ?)")
            .bind(1, userId).bind(2, std::string_view(request.get_param_value("incognito_source", i))).run();
    }
    response.set_redirect("/settings?saved=1", 303);
}

// Without a session it still clears the cookie and shows the page. With a session, the form token
// must match before the session row is deleted.
void MemoryService::logout(const Call &call, httplib::Response &response)
{
    const auto session = sessionFor(call.request);
    if (session) {
        checkFormToken(*session, call.request);
        m_db.prepare("DELETE FROM sessions WHERE token = ?").bind(1, std::string_view(session->token)).run();
    }
    // Max-Age=0 with the same Path makes the browser drop the cookie.
    response.set_header("Set-Cookie", std::string(sessionCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    sendHtml(response, messagePage("Signed out", "Open the dashboard from Quorral to sign in again."));
}

// Installs refusal twice: before routing, and in the Expect: 100-continue handler, so a client
// waiting for permission is turned away before it sends its body.
void MemoryService::registerRoutes(httplib::Server &server)
{
    server.set_payload_max_length(maxBodySize);
    // Headers and body go out in separate writes: without this, delayed ACKs add 40 ms.
    server.set_tcp_nodelay(true);
    // Refused before the body is read: a Host that is not this machine (a rebound DNS name),
    // a compressed body (it could unpack to far more than the limit), an oversized one.
    server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        const auto refused = refusal(request);
        if (!refused)
            return httplib::Server::HandlerResponse::Unhandled;
        sendJson(response, {{"error", refused->second}}, refused->first);
        // The body, if any, is left unread: this connection carries nothing more.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Answering 100 lets the client send its body; any other code is sent as the final answer.
    server.set_expect_100_continue_handler([](const httplib::Request &request, httplib::Response &response) {
        const auto refused = refusal(request);
        if (!refused)
            return 100;
        sendJson(response, {{"error", refused->second}}, refused->first);
        response.set_header("Connection", "close");
        return refused->first;
    });

    // Each row gives method, pattern, access, body handling and action. Access::open pages check
    // their own sessions, and form routes also get the origin check in handlerFor.
    static const Route routes[] = {
        {"POST", "/api/v1/auth/device-login", Access::open, Body::json, &MemoryService::deviceLogin},
        {"GET", "/api/v1/auth/device-verify", Access::open, Body::none, &MemoryService::deviceVerify},
        {"POST", "/api/v1/auth/magic-login", Access::apiKey, Body::none, &MemoryService::magicLogin},
        {"POST", "/api/v1/ingest", Access::apiKey, Body::json, &MemoryService::ingest},
        {"POST", "/api/v1/import", Access::apiKey, Body::json, &MemoryService::import},
        {"GET", "/api/v1/stats", Access::apiKey, Body::none, &MemoryService::stats},
        {"GET", "/api/v1/profile", Access::apiKey, Body::none, &MemoryService::profile},
        {"GET", "/api/v1/settings", Access::apiKey, Body::none, &MemoryService::settings},
        {"GET", "/api/v1/memories", Access::apiKey, Body::none, &MemoryService::listMemories},
        {"GET", "/api/v1/memories/export", Access::apiKey, Body::none, &MemoryService::exportMemories},
        {"DELETE", R"(/api/v1/memories/([^/]+))", Access::apiKey, Body::none, &MemoryService::deleteMemory},
        {"DELETE", "/api/v1/memories", Access::apiKey, Body::none, &MemoryService::deleteFileMemories},
        {"GET", "/device", Access::open, Body::none, &MemoryService::devicePageRoute},
        {"POST", "/device/approve", Access::form, Body::none, &MemoryService::deviceApprove},
        {"GET", "/magic", Access::open, Body::none, &MemoryService::magicLink},
        {"GET", "/dashboard", Access::open, Body::none, &MemoryService::dashboard},
        {"GET", "/dashboard/export", Access::open, Body::none, &MemoryService::dashboardExport},
        {"GET", "/memories/forget", Access::open, Body::none, &MemoryService::forgetMemoryPageRoute},
        {"POST", "/memories/forget", Access::form, Body::none, &MemoryService::forgetMemory},
        {"GET", "/memories/forget-file", Access::open, Body::none, &MemoryService::forgetFilePageRoute},
        {"POST", "/memories/forget-file", Access::form, Body::none, &MemoryService::forgetFile},
        {"GET", "/settings", Access::open, Body::none, &MemoryService::settingsPageRoute},
        {"POST", "/settings", Access::form, Body::none, &MemoryService::saveSettingsPage},
        {"POST", "/logout", Access::form, Body::none, &MemoryService::logout},
    };
    // A method other than GET or DELETE is registered as POST.
    for (const auto &route : routes) {
        const std::string_view method = route.method;
        if (method == "GET")
            server.Get(route.pattern, handlerFor(route));
        else if (method == "DELETE")
            server.Delete(route.pattern, handlerFor(route));
        else
            server.Post(route.pattern, handlerFor(route));
    }
    // The root route is outside the table, so it skips handlerFor and needs neither the lock nor a
    // transaction.
    server.Get("/", [](const httplib::Request &, httplib::Response &r) { r.set_redirect("/dashboard", 303); });
    if (m_options.testRoutes)
        registerTestRoutes(server);
    // Handles exceptions raised outside handlerFor, such as in test routes, answering without
    // their message.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &r, std::exception_ptr) {
        sendJson(r, {{"error", "internal error"}}, 500);
    });
}

// Extra routes for tests, installed only when testRoutes is set: an echo, scripted device-login
// answers, fixed unusual responses, and control over import failures. They skip handlerFor, take
// m_lock themselves and do not touch the database.
void MemoryService::registerTestRoutes(httplib::Server &server)
{
    // Echoes the request (and keeps it for /api/test/last); "accepted" makes the echo
    // decodable as an upload or ingest answer.
    auto echo = [this](const httplib::Request &q, httplib::Response &r) {
        json headers = json::object();
        // A header repeated in the request keeps only the last value iterated, since each
        // assignment overwrites; the params below work the same way.
        for (const auto &[name, value] : q.headers)
            headers[name] = value;
        json params = json::object();
        for (const auto &[name, value] : q.params)
            params[name] = value;
        json echoed = {{"accepted", true}, {"method", q.method}, {"path", q.path}, {"params", params},
                       {"headers", headers}, {"body", q.body}};
        {
            std::lock_guard lock(m_lock);
            m_lastEcho = echoed;
        }
        sendJson(r, echoed);
    };
    server.Get("/api/test/last", [this](const httplib::Request &, httplib::Response &r) {
        std::lock_guard lock(m_lock);
        sendJson(r, m_lastEcho);
    });
    server.Get(R"(/api/test/echo.*)", echo);
    server.Post(R"(/api/test/echo.*)", echo);
    // A scripted device login: the test sets what the next polls answer.
    server.Post("/api/test/scripted/setup", [this](const httplib::Request &q, httplib::Response &r) {
        JsonBody script = parseJsonObject(q.body);
        std::lock_guard lock(m_lock);
        // A body that is not a JSON object resets the script to empty, and both counters start
        // again at zero.
        m_script = script.ok() ? std::move(script.value) : json::object();
        m_scriptLogins = 0;
        m_scriptPolls = 0;
        sendJson(r, {{"ok", true}});
    });
    server.Get("/api/test/scripted/count", [this](const httplib::Request &, httplib::Response &r) {
        std::lock_guard lock(m_lock);
        sendJson(r, {{"logins", m_scriptLogins}, {"polls", m_scriptPolls}});
    });
    server.Post("/api/test/scripted/v1/auth/device-login", [this](const httplib::Request &, httplib::Response &r) {
        std::lock_guard lock(m_lock);
        ++m_scriptLogins;
        // Missing script keys fall back to the defaults passed to value().
        sendJson(r, {{"device_code", "scripted-code"},
                     {"login_url", m_script.value("login_url", std::string("http://127.0.0.1/device?user_code=TEST"))},
                     {"expires_in", m_script.value("expires_in", 600)}});
    });
    server.Get("/api/test/scripted/v1/auth/device-verify", [this](const httplib::Request &, httplib::Response &r) {
        std::lock_guard lock(m_lock);
        // Each poll takes the next scripted answer, and polls past the end are pending. An answer
        // holding "fail" is sent as an error with that status.
        const std::size_t index = static_cast<std::size_t>(m_scriptPolls++);
        const json polls = m_script.value("polls", json::array());
        const json answer = index < polls.size() ? polls[index] : json{{"status", "pending"}};
        if (answer.contains("fail"))
            sendJson(r, {{"error", "failing on purpose"}}, answer["fail"].get<int>());
        else
            sendJson(r, answer);
    });
    // Fixed responses for a client's edge cases: an empty 200, a 204, and a plain-text 404.
    server.Get("/api/test/empty", [](const httplib::Request &, httplib::Response &r) { r.status = 200; });
    server.Get("/api/test/no-content", [](const httplib::Request &, httplib::Response &r) { r.status = 204; });
    server.Get("/api/test/plain-404", [](const httplib::Request &, httplib::Response &r) {
        r.status = 404;
        r.set_content("no such thing here", "text/plain");
    });
    // The next `count` imports answer 500 (nothing stored); every import is logged.
    server.Post("/api/test/fail-imports", [this](const httplib::Request &q, httplib::Response &r) {
        JsonBody body = parseJsonObject(q.body);
        std::lock_guard lock(m_lock);
        // A body that is not an object, or a missing count, means no failures.
        m_failingImports = body.ok() ? body.value.value("count", 0) : 0;
        sendJson(r, {{"ok", true}});
    });
    server.Get("/api/test/imports", [this](const httplib::Request &, httplib::Response &r) {
        std::lock_guard lock(m_lock);
        sendJson(r, m_importLog);
    });
    // Always fails, without logging and without touching m_failingImports.
    server.Post("/api/test/fail-import", [](const httplib::Request &, httplib::Response &r) {
        r.status = 500;
        r.set_content("{\"error\":\"failing on purpose\"}", "application/json");
    });
}

} // namespace quorral::server
