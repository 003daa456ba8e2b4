/*
 * Decodes JSON response bodies into the record structs. Each decode specialization wraps the body
 * in a Reader, which rejects a non-object body and then fetches fields by key with a type check. A
 * required field that is absent, null or of the wrong type throws DecodeError naming the record
 * and the key. An optional field yields nullopt when absent or null but still throws on a wrong
 * type. Nested records are decoded by calling the matching specialization on the sub-object.
 * decodeBody parses the raw text first and then delegates to decode.
 */
#include "api/Records.h"

#include <nlohmann/json.hpp>

namespace quorral::api {
namespace {

using nlohmann::json;

// Reads the fields of one record, with the rules every record shares: unknown keys are
// ignored, a required field must be present, non-null and of its type, an optional one
// may be absent or null.
class Reader {
public:
    // Holds a reference to body, so a Reader must not outlive the parsed JSON it reads.
    Reader(const json &body, const char *record) : m_body(body), m_record(record)
    {
        if (!body.is_object())
            throw DecodeError(std::string("cannot decode ") + record + ": the body is not a JSON object");
    }

    // is_number_integer rejects a float such as 3.0, so a field sent as 3.0 throws "is not an
    // integer".
    std::int64_t integer(const char *key) const { return required(key, "an integer", &json::is_number_integer).get<std::int64_t>(); }
    // is_number accepts integers as well, so "saved_usd": 5 decodes as 5.0.
    double number(const char *key) const { return required(key, "a number", &json::is_number).get<double>(); }
    bool boolean(const char *key) const { return required(key, "a boolean", &json::is_boolean).get<bool>(); }
    std::string string(const char *key) const { return required(key, "a string", &json::is_string).get<std::string>(); }

    std::optional<std::int64_t> optionalInteger(const char *key) const
    {
        const json *v = optional(key, "an integer", &json::is_number_integer);
        return v ? std::optional(v->get<std::int64_t>()) : std::nullopt;
    }
    std::optional<bool> optionalBoolean(const char *key) const
    {
        const json *v = optional(key, "a boolean", &json::is_boolean);
        return v ? std::optional(v->get<bool>()) : std::nullopt;
    }
    std::optional<std::string> optionalString(const char *key) const
    {
        const json *v = optional(key, "a string", &json::is_string);
        return v ? std::optional(v->get<std::string>()) : std::nullopt;
    }
    // An empty array gives an empty vector, not nullopt. One non-string element, as in ["a", 1],
    // fails the whole field.
    std::optional<std::vector<std::string>> optionalStrings(const char *key) const
    {
        const json *v = optional(key, "an array of strings", &json::is_array);
        if (!v)
            return std::nullopt;
        std::vector<std::string> out;
        for (const auto &element : *v) {
            if (!element.is_string())
                wrongType(key, "an array of strings");
            out.push_back(element.get<std::string>());
        }
        return out;
    }
    // Returns a pointer into the body, or null when the key is absent or null; a non-object value
    // throws.
    const json *optionalObject(const char *key) const { return optional(key, "an object", &json::is_object); }
    const json &array(const char *key) const { return required(key, "an array", &json::is_array); }

private:
    using Test = bool (json::*)() const noexcept;

    // A key present with value null is reported as "missing", the same as an absent one.
    const json &required(const char *key, const char *kind, Test test) const
    {
        const auto it = m_body.find(key);
        if (it == m_body.end() || it->is_null())
            throw DecodeError(std::string("cannot decode ") + m_record + ": \"" + key + "\" is missing");
        // Test is a pointer to one of json's const type predicates, called on the found value.
        if (!((*it).*test)())
            wrongType(key, kind);
        return *it;
    }

    // Absent and null both give nullptr, but a present value of the wrong type still throws, e.g.
    // "email": 5.
    const json *optional(const char *key, const char *kind, Test test) const
    {
        const auto it = m_body.find(key);
        if (it == m_body.end() || it->is_null())
            return nullptr;
        if (!((*it).*test)())
            wrongType(key, kind);
        return &*it;
    }

    // Being noreturn lets callers such as optionalStrings carry on after the call without a
    // separate return.
    [[noreturn]] void wrongType(const char *key, const char *kind) const
    {
        throw DecodeError(std::string("cannot decode ") + m_record + ": \"" + key + "\" is not " + kind);
    }

    const json &m_body;
    const char *m_record;
};

} // namespace

template <>
TodayStats decode<TodayStats>(const json &body)
{
    const Reader r(body, "TodayStats");
    return {r.integer("recalls"), r.integer("ingests"), r.integer("new_memories")};
}

template <>
StatsResponse decode<StatsResponse>(const json &body)
{
    const Reader r(body, "StatsResponse");
    // The braces follow the field order of StatsResponse; today starts empty and is filled below
    // only when sent.
    StatsResponse s{r.integer("total_memories"), r.integer("total_conversations"), r.integer("tokens_saved"),
                    r.number("saved_usd"),       r.integer("optimize_calls"),      r.integer("ingest_calls"),
                    std::nullopt};
    // A non-object "today" throws here. An object with a bad field throws a message naming
    // TodayStats, not StatsResponse.
    if (const json *today = r.optionalObject("today"))
        s.today = decode<TodayStats>(*today);
    return s;
}

template <>
ProfileResponse decode<ProfileResponse>(const json &body)
{
    const Reader r(body, "ProfileResponse");
    ProfileResponse p;
    p.displayName = r.string("display_name");
    p.email = r.optionalString("email");
    p.qoId = r.optionalString("qo_id");
    p.avatarUrl = r.optionalString("avatar_url");
    p.plan = r.string("plan");
    p.proExpiresAt = r.optionalString("pro_expires_at");
    p.level = r.integer("level");
    p.levelLabel = r.string("level_label");
    p.xp = r.integer("xp");
    p.xpCurrentLevel = r.integer("xp_current_level");
    p.xpNextLevel = r.optionalInteger("xp_next_level");
    p.isMaxLevel = r.boolean("is_max_level");
    p.memoryCount = r.integer("memory_count");
    p.referralCode = r.optionalString("referral_code");
    p.isPioneer = r.boolean("is_pioneer");
    p.pioneerSince = r.optionalString("pioneer_since");
    return p;
}

template <>
SettingsResponse decode<SettingsResponse>(const json &body)
{
    const Reader r(body, "SettingsResponse");
    // Every field is optional, so an empty object {} decodes to a record of nullopts.
    return {r.optionalBoolean("incognito_global"), r.optionalStrings("incognito_sources"),
            r.optionalString("budget_preset"), r.optionalString("email")};
}

template <>
DeviceLoginResponse decode<DeviceLoginResponse>(const json &body)
{
    const Reader r(body, "DeviceLoginResponse");
    return {r.string("device_code"), r.string("login_url"), r.integer("expires_in")};
}

template <>
DeviceVerifyResponse decode<DeviceVerifyResponse>(const json &body)
{
    const Reader r(body, "DeviceVerifyResponse");
    return {r.string("status"), r.optionalString("api_key")};
}

template <>
MagicLoginResponse decode<MagicLoginResponse>(const json &body)
{
    const Reader r(body, "MagicLoginResponse");
    return {r.string("login_url")};
}

template <>
ImportResponse decode<ImportResponse>(const json &body)
{
    const Reader r(body, "ImportResponse");
    return {r.boolean("accepted"), r.optionalInteger("files_queued"), r.optionalBoolean("skipped_incognito")};
}

template <>
IngestResponse decode<IngestResponse>(const json &body)
{
    const Reader r(body, "IngestResponse");
    return {r.boolean("accepted")};
}

template <>
MemoryRecord decode<MemoryRecord>(const json &body)
{
    const Reader r(body, "MemoryRecord");
    // Positional initialisation: the order must match MemoryRecord's members, and path and
    // context_tag may be absent or null.
    return {r.integer("id"),          r.string("source"),       r.optionalString("path"), r.optionalString("context_tag"),
            r.string("preview"),      r.integer("characters"), r.string("created_at")};
}

template <>
MemoryPage decode<MemoryPage>(const json &body)
{
    const Reader r(body, "MemoryPage");
    MemoryPage page;
    // Each element goes through its own Reader, so a non-object element or one bad field fails the
    // whole page with a MemoryRecord message.
    for (const auto &memory : r.array("memories"))
        page.memories.push_back(decode<MemoryRecord>(memory));
    page.total = r.integer("total");
    page.page = r.integer("page");
    page.perPage = r.integer("per_page");
    return page;
}

template <>
ForgetResponse decode<ForgetResponse>(const json &body)
{
    const Reader r(body, "ForgetResponse");
    return {r.integer("deleted")};
}

template <typename Record>
Record decodeBody(const std::string &body)
{
    // With exceptions disabled, malformed text, an empty string included, yields a discarded value
    // instead of throwing a parse error, so callers only see DecodeError.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        throw DecodeError("the response body is not valid JSON");
    return decode<Record>(parsed);
}

// The header declares decodeBody without defining it, so each record needs a line here as well as
// its decode specialization, or calls to it fail to link.
template TodayStats decodeBody<TodayStats>(const std::string &);
template StatsResponse decodeBody<StatsResponse>(const std::string &);
template ProfileResponse decodeBody<ProfileResponse>(const std::string &);
template SettingsResponse decodeBody<SettingsResponse>(const std::string &);
template DeviceLoginResponse decodeBody<DeviceLoginResponse>(const std::string &);
template DeviceVerifyResponse decodeBody<DeviceVerifyResponse>(const std::string &);
template MagicLoginResponse decodeBody<MagicLoginResponse>(const std::string &);
template ImportResponse decodeBody<ImportResponse>(const std::string &);
template IngestResponse decodeBody<IngestResponse>(const std::string &);
template MemoryRecord decodeBody<MemoryRecord>(const std::string &);
template MemoryPage decodeBody<MemoryPage>(const std::string &);
template ForgetResponse decodeBody<ForgetResponse>(const std::string &);

} // namespace quorral::api
