/*
 * Builds the service's browser pages as complete HTML strings. page() wraps each body in one
 * shared document with an inline stylesheet. Text from users or storage goes through htmlEscape
 * before it enters markup or attributes. dashboardPage assembles the filter form, counts, export
 * links, one section per file and a pager, with dashboardLink turning a filter and page number
 * into URLs. The forget pages are confirmation forms that post the chosen id or file back with the
 * dashboard URL to return to and the CSRF form token.
 */
#include "Pages.h"

#include "MemoryExport.h"

#include <ctime>
#include <string_view>

namespace quorral::server {
namespace {

// The title is escaped here, but the body is inserted as it is, so callers must escape every value
// they put into it. width sets the body's max-width: 46em by default, and the dashboard passes
// 60em for its file sections.
std::string page(const std::string &title, const std::string &body, const char *width = "46em")
{
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" + htmlEscape(title)
        + " · Quorral</title><style>"
          // CJK text and emoji are common in transcripts: name fonts that carry them before the generic family.
          "body{font-family:system-ui,\"Noto Sans\",\"Noto Sans CJK SC\",\"Noto Sans CJK JP\",\"Source Han Sans SC\","
          "\"Noto Color Emoji\",\"Apple Color Emoji\",\"Segoe UI Emoji\",sans-serif;"
          "color:#1d2433;background:#f6f7fb;line-height:1.55;max-width:" + std::string(width) + ";margin:0 auto;padding:1.5em 1em 3em}"
          "a{color:#2952cc}h1{font-size:1.6em;margin:.2em 0}h2{font-size:1.05em;margin:0;word-break:break-all}"
          "code{font-size:1.4em;letter-spacing:.1em}li{margin:.6em 0}.meta{color:#5d6478;font-size:.85em}"
          "pre,.text{white-space:pre-wrap;word-break:break-word;font-family:ui-monospace,\"Noto Sans Mono CJK SC\",monospace;"
          "font-size:.9em;background:#f4f5f9;border-radius:6px;padding:.5em .7em;margin:.3em 0;max-height:24em;overflow:auto}"
          "button,.button{font:inherit;padding:.35em .9em;border-radius:6px;border:1px solid #c5cad8;background:#fff;"
          "color:#1d2433;cursor:pointer;text-decoration:none;display:inline-block}"
          "button.danger,.button.danger{background:#c62f3a;border-color:#c62f3a;color:#fff}"
          ".top{display:flex;justify-content:space-between;align-items:center;gap:1em;flex-wrap:wrap}"
          ".top nav{display:flex;gap:.8em;align-items:center}.top form{margin:0}"
          ".filters{display:flex;gap:.5em;flex-wrap:wrap;align-items:center;margin:1em 0}"
          ".filters input[type=search]{flex:1;min-width:14em;font:inherit;padding:.35em .6em;border:1px solid #c5cad8;border-radius:6px}"
          ".filters select{font:inherit;padding:.3em;border-radius:6px;border:1px solid #c5cad8;background:#fff}"
          ".chip{background:#e3e8f8;border-radius:1em;padding:.1em .7em;font-size:.9em;word-break:break-all}"
          ".summary{display:flex;justify-content:space-between;flex-wrap:wrap;gap:.5em;color:#5d6478}"
          ".notice{background:#e6f4ea;border:1px solid #b7dfc2;border-radius:6px;padding:.5em .8em}"
          ".file{background:#fff;border:1px solid #e1e4ee;border-radius:10px;padding:.8em 1em;margin:1em 0;"
          "box-shadow:0 1px 2px rgba(20,30,60,.04)}"
          ".file-head{display:flex;justify-content:space-between;gap:1em;align-items:baseline;flex-wrap:wrap}"
          ".file-actions{font-size:.85em;display:flex;gap:.8em}.file ol{list-style:none;padding:0;margin:.4em 0 0}"
          ".memory{border-top:1px solid #eef0f5;padding-top:.5em}.memory .meta{display:flex;gap:.6em;flex-wrap:wrap}"
          ".tag{background:#eef1f8;border-radius:4px;padding:0 .4em}"
          "details summary{cursor:pointer;list-style:none}details summary::-webkit-details-marker{display:none}"
          "details summary .text::after{content:\" ▾\";color:#5d6478}details[open] summary .text::after{content:\"\"}"
          "details .rest{margin-top:-.3em;border-top-left-radius:0;border-top-right-radius:0}"
          ".pager{display:flex;justify-content:center;gap:1.2em;align-items:center;margin-top:1.5em}"
          "a.forget,a.forget-file{color:#b3261e}</style></head><body>"
        + body + "</body></html>";
}

// The cast to time_t drops the fractional seconds, and gmtime_r renders the time in UTC at minute
// precision. For example, 0 becomes "1970-01-01 00:00 UTC", 20 characters, which fits the 32-byte
// buffer.
std::string isoTime(double seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// A hidden csrf_token field, added by every form on these pages that changes state: approve,
// logout, forget and settings.
std::string tokenField(const std::string &formToken)
{
    return "<input type=\"hidden\" name=\"csrf_token\" value=\"" + htmlEscape(formToken) + "\">";
}

// Signing out is a POST form carrying the token, not a plain link.
std::string logoutForm(const std::string &formToken)
{
    return "<form method=\"post\" action=\"/logout\">" + tokenField(formToken) + "<button id=\"logout\" type=\"submit\">Sign out</button></form>";
}

// The singular is used only when n is exactly 1. So 1 gives "1 memory", and 0 or 2 give "0
// memories" and "2 memories".
std::string counted(std::int64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first lines, and the rest behind a click when there is more.
std::string memoryText(const MemoryIncrement &m)
{
    // The ellipsis marks a memory that goes on past head and rest. It goes after whichever part is
    // shown last.
    const std::string more = m.cut ? "…" : "";
    // With no rest there is nothing to expand, so the text is shown without a details element.
    if (m.rest.empty())
        return "<div class=\"text\">" + htmlEscape(m.head) + more + "</div>";
    // The rest starts at the line break after the head; the break itself is not shown twice.
    std::string_view rest = m.rest;
    // Only one leading CRLF or LF is removed. Further blank lines stay in the expanded part.
    if (rest.starts_with("\r\n"))
        rest.remove_prefix(2);
    else if (rest.starts_with('\n'))
        rest.remove_prefix(1);
    // The head sits in the summary, and a click opens the rest below it. The stylesheet adds a ▾
    // marker to the summary text while it is closed.
    std::string html = "<details><summary><div class=\"text\">" + htmlEscape(m.head) + "</div></summary><div class=\"text rest\">"
        + htmlEscape(std::string(rest)) + more + "</div>";
    // A cut memory states its full character count and points to the export, since the page never
    // shows the whole text.
    if (m.cut)
        html += "<p class=\"meta\">" + counted(m.characters, "character", "characters") + " in all; the export has the whole text.</p>";
    return html + "</details>";
}

} // namespace

// Works byte by byte. UTF-8 lead and continuation bytes are all 0x80 or above, so they never match
// the five ASCII cases and pass through unchanged. For example, "a<b \"c\"" becomes "a&lt;b
// &quot;c&quot;". Reserving the input size covers the common case with no escapes.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only "pending" shows the code and the Approve form, and only "granted" shows success. Every
// other state, including an unknown one, renders the expired page.
std::string devicePage(const std::string &userCode, const std::string &state, const std::string &formToken)
{
    if (state == "pending") {
        return page("Sign in", "<h1>Sign in to Quorral</h1><p>Check that this code matches the one your app shows:</p>"
                               "<p><code id=\"user-code\">" + htmlEscape(userCode) + "</code></p>"
                               "<form method=\"post\" action=\"/device/approve\"><input type=\"hidden\" name=\"user_code\" value=\""
                               + htmlEscape(userCode) + "\">" + tokenField(formToken) + "<button id=\"approve\" type=\"submit\">Approve</button></form>");
    }
    if (state == "granted")
        return page("Signed in", "<h1 id=\"done\">You are signed in</h1><p>You can close this page and return to Quorral.</p>");
    return page("Expired", "<h1 id=\"expired\">This sign-in request has expired</h1><p>Start the login again in Quorral.</p>");
}

// Page 1 is left out of the query. An empty filter on page 1 gives "/dashboard", and a filter
// query "q=x" on page 3 gives "/dashboard?q=x&page=3". The result is not HTML-escaped; callers
// escape it when they put it into an href.
std::string dashboardLink(const MemoryFilter &filter, std::int64_t page)
{
    std::string query = filterQuery(filter);
    if (page > 1)
        query += (query.empty() ? "" : "&") + std::string("page=") + std::to_string(page);
    return "/dashboard" + (query.empty() ? std::string() : "?" + query);
}

std::string dashboardPage(const DashboardView &view)
{
    const MemoryFilter &filter = view.filter;
    // The URL of the page being rendered. It is sent as the back parameter of every forget link so
    // the confirmation can return here.
    const std::string here = dashboardLink(filter, view.page);
    std::string body = "<header class=\"top\"><h1>" + htmlEscape(view.displayName) + "’s memories</h1><nav>"
        "<a href=\"/settings\">Settings</a>" + logoutForm(view.formToken) + "</nav></header>";
    // forgotten is set only after a forget. A count of 0 says the memory was already gone instead
    // of "Forgot 0 memories."
    if (view.forgotten) {
        body += "<p id=\"notice\" class=\"notice\">"
            + (*view.forgotten > 0 ? "Forgot " + counted(*view.forgotten, "memory", "memories") + "."
                                   : std::string("Nothing was forgotten: it was gone already."))
            + "</p>";
    }

    // The filters are a GET form, so a filtered page is a link like any other.
    body += "<form id=\"filters\" class=\"filters\" method=\"get\" action=\"/dashboard\">"
            "<input type=\"search\" id=\"search\" name=\"q\" aria-label=\"Search\" placeholder=\"Search the memories and file names\" value=\""
        + htmlEscape(filter.search.value_or("")) + "\"><select id=\"source\" name=\"source\" aria-label=\"Tool\" onchange=\"this.form.submit()\"><option value=\"\">All tools</option>";
    // An option is marked selected when the filter's source equals this tool. With no source
    // filter, none is marked and "All tools" shows.
    for (const auto &source : view.sources) {
        body += "<option value=\"" + htmlEscape(source) + "\"" + (filter.source == source ? " selected" : "") + ">"
            + htmlEscape(source) + "</option>";
    }
    body += "</select>";
    // The file filter has no visible control, so it rides along as a hidden input and a new search
    // keeps it. The chip's × links to the same filter without the file, back on page 1.
    if (filter.file) {
        MemoryFilter withoutFile = filter;
        withoutFile.file.reset();
        body += "<input type=\"hidden\" name=\"file\" value=\"" + htmlEscape(*filter.file) + "\"><span class=\"chip\" id=\"file-filter\">"
            + htmlEscape(*filter.file) + " <a href=\"" + htmlEscape(dashboardLink(withoutFile, 1)) + "\" title=\"All files\">×</a></span>";
    }
    body += "<button type=\"submit\" id=\"apply\">Search</button>";
    // Clear appears only when some part of the filter is set, and it goes to the unfiltered first
    // page.
    if (filter.any())
        body += "<a id=\"clear\" href=\"/dashboard\">Clear</a>";
    body += "</form>";

    // The export links carry the same filter as the page, without the page number, so "Export
    // these" covers every matching page. The query is joined with "&" and then escaped, which
    // makes the separator &amp; in the href.
    const std::string exportQuery = filterQuery(filter);
    body += "<div class=\"summary\"><p id=\"count\">" + counted(view.totalMemories, "memory", "memories") + " in "
        + counted(view.totalFiles, "file", "files") + (filter.any() ? " match" : "") + "</p><p>Export "
        + std::string(filter.any() ? "these" : "all") + ": <a id=\"export-jsonl\" href=\"/dashboard/export?format=jsonl"
        + htmlEscape(exportQuery.empty() ? "" : "&" + exportQuery) + "\">JSON Lines</a> · <a id=\"export-markdown\" "
          "href=\"/dashboard/export?format=markdown" + htmlEscape(exportQuery.empty() ? "" : "&" + exportQuery)
        + "\">Markdown</a></p></div><div id=\"memories\">";
    // An empty result says "Nothing matches." under a filter and "No memories yet." without one.
    if (view.files.empty())
        body += "<p id=\"empty\">" + std::string(filter.any() ? "Nothing matches." : "No memories yet.") + "</p>";

    // The URL is query-escaped to become one parameter value, then HTML-escaped for the attribute.
    // The leading &amp; joins it to the links' existing parameters.
    const std::string back = "&amp;back=" + htmlEscape(queryEscape(here));
    for (const auto &file : view.files) {
        // A history without a path holds the tool's typed memories and is labelled "typed by you".
        body += "<section class=\"file\"><div class=\"file-head\"><h2>" + htmlEscape(file.source) + " · "
            + htmlEscape(file.path.value_or("typed by you")) + "</h2>";
        // Only histories with a path get file-wide actions. Typed memories can still be forgotten
        // one at a time.
        if (file.path) {
            MemoryFilter onlyThis = filter;
            onlyThis.source = file.source;
            onlyThis.file = file.path;
            body += "<div class=\"file-actions\">";
            // "Only this file" is hidden while a file filter is active, because the page already
            // shows only that file. The link sets both source and file so one tool's file is not
            // confused with another tool's file of the same path.
            if (!filter.file)
                body += "<a class=\"only-file\" href=\"" + htmlEscape(dashboardLink(onlyThis, 1)) + "\">Only this file</a>";
            body += "<a class=\"forget-file\" href=\"/memories/forget-file?source=" + htmlEscape(queryEscape(file.source))
                + "&amp;file=" + htmlEscape(queryEscape(*file.path)) + back + "\">Forget file</a></div>";
        }
        body += "</div><ol>";
        for (const auto &m : file.increments) {
            // The id names the list item's anchor ("m" + id) and selects the memory in its forget
            // link.
            const std::string id = std::to_string(m.id);
            // The datetime attribute takes isoTimestamp's machine-readable form, and the visible
            // text takes isoTime's minute-precision UTC form.
            body += "<li class=\"memory\" id=\"m" + id + "\"><div class=\"meta\">"
                + (m.contextTag ? "<span class=\"tag\">" + htmlEscape(*m.contextTag) + "</span>" : std::string()) + "<time datetime=\""
                + isoTimestamp(m.createdAt) + "\">" + isoTime(m.createdAt) + "</time><a class=\"forget\" href=\"/memories/forget?id=" + id + back + "\">Forget</a></div>";
            body += memoryText(m);
            body += "</li>";
        }
        body += "</ol></section>";
    }
    body += "</div>";
    // The pager appears only with more than one page. Previous is left out on page 1 and Next on
    // the last page.
    if (view.pages > 1) {
        body += "<nav class=\"pager\">";
        if (view.page > 1)
            body += "<a id=\"previous\" href=\"" + htmlEscape(dashboardLink(filter, view.page - 1)) + "\">← Previous</a>";
        body += "<span id=\"page\">Page " + std::to_string(view.page) + " of " + std::to_string(view.pages) + "</span>";
        if (view.page < view.pages)
            body += "<a id=\"next\" href=\"" + htmlEscape(dashboardLink(filter, view.page + 1)) + "\">Next →</a>";
        body += "</nav>";
    }
    return page("Dashboard", body, "60em");
}

std::string forgetMemoryPage(const FileHistory &file, const std::string &back, const std::string &formToken)
{
    // Shows only the first increment, so the history passed in must hold at least one.
    const MemoryIncrement &m = file.increments.front();
    // Head and rest are shown joined in one block, with no expand step, and the ellipsis is added
    // when the memory is cut.
    std::string body = "<h1>Forget this memory?</h1><p class=\"meta\">" + htmlEscape(file.source) + " · "
        + htmlEscape(file.path.value_or("typed by you")) + (m.contextTag ? " · " + htmlEscape(*m.contextTag) : std::string())
        + " · " + isoTime(m.createdAt) + "</p><div class=\"text\">" + htmlEscape(m.head + m.rest) + (m.cut ? "…" : "")
        + "</div><p>It is deleted from this service for good; the file it came from stays on your computer.</p>"
          "<form method=\"post\" action=\"/memories/forget\"><input type=\"hidden\" name=\"id\" value=\"" + std::to_string(m.id)
        + "\"><input type=\"hidden\" name=\"back\" value=\"" + htmlEscape(back) + "\">" + tokenField(formToken)
        + "<button id=\"confirm-forget\" class=\"danger\" type=\"submit\">Forget</button> <a id=\"cancel\" class=\"button\" href=\""
        + htmlEscape(back) + "\">Cancel</a></form>";
    return page("Forget a memory", body);
}

std::string forgetFilePage(const std::string &source, const std::string &path, std::int64_t count, const std::string &back,
                           const std::string &formToken)
{
    // The count appears in the explanation and again on the confirm button, so the user sees how
    // many memories a single click deletes.
    std::string body = "<h1>Forget this whole file?</h1><p><span class=\"chip\">" + htmlEscape(source) + " · " + htmlEscape(path)
        + "</span></p><p id=\"forget-count\">" + counted(count, "memory", "memories")
        + " from this file are deleted from this service for good; the file itself stays on your computer, and what it gains "
          "later is synced as before.</p><form method=\"post\" action=\"/memories/forget-file\"><input type=\"hidden\" name=\"source\" value=\""
        + htmlEscape(source) + "\"><input type=\"hidden\" name=\"file\" value=\"" + htmlEscape(path)
        + "\"><input type=\"hidden\" name=\"back\" value=\"" + htmlEscape(back) + "\">" + tokenField(formToken)
        + "<button id=\"confirm-forget\" class=\"danger\" type=\"submit\">Forget " + counted(count, "memory", "memories")
        + "</button> <a id=\"cancel\" class=\"button\" href=\"" + htmlEscape(back) + "\">Cancel</a></form>";
    return page("Forget a file", body);
}

// Browsers submit only checked checkboxes. The form therefore sends incognito_global only when it
// is on, and one incognito_source value, the tool's name, for each checked tool.
std::string settingsPage(bool incognitoGlobal, const std::vector<std::pair<std::string, bool>> &sources, bool saved,
                         const std::string &formToken)
{
    std::string body = "<h1>Privacy settings</h1>";
    if (saved)
        body += "<p id=\"saved\">Saved.</p>";
    body += "<form method=\"post\" action=\"/settings\">" + tokenField(formToken) + "<p><label><input type=\"checkbox\" name=\"incognito_global\" value=\"1\""
        + std::string(incognitoGlobal ? " checked" : "") + "> Incognito everywhere: accept no uploads</label></p><p>Per tool:</p>";
    for (const auto &[source, on] : sources) {
        body += "<p><label><input type=\"checkbox\" name=\"incognito_source\" value=\"" + htmlEscape(source) + "\""
            + (on ? " checked" : "") + "> " + htmlEscape(source) + "</label></p>";
    }
    // The logout form follows after the settings form has closed, because HTML forms cannot be
    // nested.
    return page("Settings", body + "<button type=\"submit\">Save</button></form><p><a href=\"/dashboard\">Dashboard</a></p>"
                                   + logoutForm(formToken));
}

// Both title and text are escaped, so callers can pass raw messages.
std::string messagePage(const std::string &title, const std::string &text)
{
    return page(title, "<h1>" + htmlEscape(title) + "</h1><p>" + htmlEscape(text) + "</p>");
}

} // namespace quorral::server
