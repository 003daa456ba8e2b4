/*
 * Turns the "source", "file" and "q" query parameters into a SQL condition and its bound values,
 * and back into a query string for links. whereSql() and bind() must add clauses in the same
 * order; the search phrase fills two placeholders, one for content and one for path. The search is
 * matched as a literal substring through containsPattern.
 */
#include "MemoryFilter.h"

namespace quorral::server {
namespace {

std::optional<std::string> nonEmptyParam(const httplib::Request &request, const char *name)
{
    // httplib gives an empty string for a missing parameter, so a missing parameter and an empty
    // one both mean no filter.
    std::string value = request.get_param_value(name);
    if (value.empty())
        return std::nullopt;
    return value;
}

} // namespace

MemoryFilter MemoryFilter::fromRequest(const httplib::Request &request)
{
    return {nonEmptyParam(request, "source"), nonEmptyParam(request, "file"), nonEmptyParam(request, "q")};
}

std::string MemoryFilter::whereSql() const
{
    // The user clause is always there, so every query stays limited to one user.
    std::string sql = "user_id = ?";
    if (source)
        sql += " AND source = ?";
    if (file)
        sql += " AND path = ?";
    if (search)
        sql += " AND (content LIKE ? ESCAPE '\\' OR path LIKE ? ESCAPE '\\')";
    return sql;
}

int MemoryFilter::bind(Statement &statement, int first, std::int64_t userId) const
{
    // Mirrors whereSql's order. With first=1, a source and a search bind 1 to 4 and return 5.
    int index = first;
    statement.bind(index++, userId);
    if (source)
        statement.bind(index++, std::string_view(*source));
    if (file)
        statement.bind(index++, std::string_view(*file));
    if (search) {
        const std::string pattern = containsPattern(*search);
        statement.bind(index++, std::string_view(pattern));
        statement.bind(index++, std::string_view(pattern));
    }
    return index;
}

std::string containsPattern(std::string_view text)
{
    std::string pattern = "%";
    for (char c : text) {
        // "50%_off" becomes "%50\%\_off%".
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

std::string queryEscape(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes above 127 positive for the shift, so each UTF-8 byte
    // becomes its own %XX; a space becomes "%20".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
            || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string filterQuery(const MemoryFilter &filter)
{
    std::string query;
    const auto add = [&query](const char *name, const std::optional<std::string> &value) {
        // "&" goes only between parameters that are present, so the result has no leading or
        // trailing separator.
        if (value)
            query += (query.empty() ? "" : "&") + std::string(name) + "=" + queryEscape(*value);
    };
    add("q", filter.search);
    add("source", filter.source);
    add("file", filter.file);
    return query;
}

} // namespace quorral::server
