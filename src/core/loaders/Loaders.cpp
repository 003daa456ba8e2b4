/*
 * Turns the JSON Lines logs of several coding assistants into Conversation values. The Claude
 * Code, Cursor and OpenClaw loaders use the on-demand parser to read each line into one Record in
 * a single pass, and then map it to a Message by format. The Codex and Gemini CLI loaders parse
 * each line, or a whole file, into a DOM and pick the members they need. Every loader sorts its
 * messages by time and derives the conversation's id and its start and end. loadAll loads many
 * paths, newest first, and loadAllLite hands a per-path loader to cache::loadLites.
 */
#include "loaders/Loaders.h"

#include "cache/LiteCache.h"
#include "conversation/CodexUserText.h"
#include "conversation/ContentBlockParserSimd.h"
#include "io/ReadFile.h"

#include <algorithm>
#include <filesystem>

namespace quorral::loaders {
namespace {

using namespace simdjson;
using conversation::Conversation;
using conversation::ConversationSource;
using conversation::Instant;
using conversation::Message;
using conversation::MessageRole;
using conversation::SummaryTexts;
using conversation::ContentBlockParser::TextForm;

// Returns false from the enclosing function on any simdjson error, so it can be used only in
// functions that return bool. The do-while makes it a single statement.
#define QUORRAL_TRY(expression)                                                                                        \
    do {                                                                                                               \
        if ((expression) != SUCCESS)                                                                                   \
            return false;                                                                                              \
    } while (false)

ondemand::parser &lineParser()
{
    // One parser per thread, reused across lines so its buffers are kept. A document stays valid
    // only until the next iterate on the same thread, which is why Record copies every string out.
    thread_local ondemand::parser parser;
    return parser;
}

// A string member's text, absent when it is of another type; false on malformed JSON.
bool readOptionalString(ondemand::value value, std::optional<std::string> &into)
{
    return conversation::ContentBlockParser::readString(value, into) == SUCCESS;
}

// The "content" of a "message" object (and its "role" where the tool keeps it there).
struct MessageObject {
    // Set only when "message" is an object, even when it has no "content".
    bool present = false;
    std::optional<std::string> role;
    std::vector<conversation::ContentBlock> blocks;
};

bool readMessageObject(ondemand::value value, MessageObject &message, TextForm form)
{
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    // A "message" that is not an object is passed over, not treated as malformed, and present
    // stays false.
    if (type != ondemand::json_type::object)
        return true;
    ondemand::object object;
    QUORRAL_TRY(value.get_object().get(object));
    message.present = true;
    for (auto fieldResult : object) {
        ondemand::field field;
        QUORRAL_TRY(std::move(fieldResult).get(field));
        std::string_view key;
        QUORRAL_TRY(field.unescaped_key().get(key));
        if (key == "content") {
            QUORRAL_TRY(conversation::ContentBlockParser::parseValue(field.value(), message.blocks, form));
        } else if (key == "role") {
            if (!readOptionalString(field.value(), message.role))
                return false;
        }
    }
    return true;
}

// Every member of one record the three log formats use, read in a single pass. False
// when the line is not one JSON object.
struct Record {
    std::optional<std::string> type, uuid, id, timestamp, cwd, gitBranch, sessionId, role;
    std::optional<bool> isSidechain;
    MessageObject message;
};

bool readRecord(padded_string_view line, Record &record, TextForm form = TextForm::plain)
{
    ondemand::document document;
    QUORRAL_TRY(lineParser().iterate(line).get(document));
    ondemand::object object;
    QUORRAL_TRY(document.get_object().get(object));
    for (auto fieldResult : object) {
        ondemand::field field;
        QUORRAL_TRY(std::move(fieldResult).get(field));
        std::string_view key;
        QUORRAL_TRY(field.unescaped_key().get(key));
        // Points at the Record member that a string-valued key fills; null for keys handled below
        // or not used.
        std::optional<std::string> *target = nullptr;
        if (key == "type")
            target = &record.type;
        else if (key == "uuid")
            target = &record.uuid;
        else if (key == "id")
            target = &record.id;
        else if (key == "timestamp")
            target = &record.timestamp;
        else if (key == "cwd")
            target = &record.cwd;
        else if (key == "gitBranch")
            target = &record.gitBranch;
        else if (key == "sessionId")
            target = &record.sessionId;
        else if (key == "role")
            target = &record.role;
        if (target) {
            // Clearing first means a repeated key whose value is not a string leaves the member
            // absent, not holding an earlier string.
            target->reset();
            if (!readOptionalString(field.value(), *target))
                return false;
        } else if (key == "isSidechain") {
            ondemand::value value = field.value();
            ondemand::json_type type;
            QUORRAL_TRY(value.type().get(type));
            // An isSidechain that is not a boolean is ignored and leaves the earlier value in
            // place.
            if (type == ondemand::json_type::boolean) {
                bool flag = false;
                QUORRAL_TRY(value.get_bool().get(flag));
                record.isSidechain = flag;
            }
        } else if (key == "message") {
            // A later "message" member replaces an earlier one instead of adding to it.
            record.message = MessageObject{};
            if (!readMessageObject(field.value(), record.message, form))
                return false;
        }
    }
    // Anything after the object makes the whole line fail, so the line is not a record.
    return conversation::ContentBlockParser::atEnd(document);
}

// Subagent logs sit in "<session>/subagents/", or beside the sessions as "agent-*.jsonl".
bool isSubagentLogPath(const std::string &path)
{
    const std::filesystem::path file(path);
    // For example, ".../s1/subagents/x.jsonl" and ".../agent-7.jsonl" both count.
    return file.parent_path().filename() == "subagents" || file.filename().string().starts_with("agent-");
}

// Only the first byte is checked, so a line with leading whitespace is not a record.
bool startsRecord(std::string_view line) { return !line.empty() && line.front() == '{'; }

std::optional<Record> recordOf(std::string_view line)
{
    if (!startsRecord(line))
        return std::nullopt;
    // simdjson needs padding after the input, so the line is copied into a padded_string.
    const padded_string padded(line);
    Record record;
    if (!readRecord(padded, record))
        return std::nullopt;
    return record;
}

std::optional<Instant> timestampOf(const std::optional<std::string> &text)
{
    return text ? parseInternetDateTime(*text) : std::nullopt;
}

std::optional<Message> claudeMessage(Record &record)
{
    // Claude Code keeps the role in the record's "type".
    const auto role = record.type ? conversation::messageRoleFromRaw(*record.type) : std::nullopt;
    const auto timestamp = timestampOf(record.timestamp);
    // A record lacking any of these four things is not a message, which leaves out records such as
    // summaries.
    if (!role || !record.uuid || !timestamp || !record.message.present)
        return std::nullopt;
    return Message{std::move(*record.uuid), *role, *timestamp, std::move(record.message.blocks)};
}

std::optional<Message> openClawMessage(Record &record)
{
    // An absent type does not compare equal to "message", so such a record is passed over.
    if (record.type != "message" || !record.id || !record.message.present)
        return std::nullopt;
    const auto timestamp = timestampOf(record.timestamp);
    // OpenClaw keeps the role inside the message object.
    const auto role = record.message.role ? conversation::messageRoleFromRaw(*record.message.role) : std::nullopt;
    if (!timestamp || !role)
        return std::nullopt;
    return Message{std::move(*record.id), *role, *timestamp, std::move(record.message.blocks)};
}

std::optional<Message> cursorMessage(Record &record, Instant fileTimestamp, std::size_t lineIndex)
{
    const auto role = record.role ? conversation::messageRoleFromRaw(*record.role) : std::nullopt;
    // Cursor records carry neither an id nor a time, so a record is a message only when it has a
    // role and at least one content block.
    if (!role || !record.message.present || record.message.blocks.empty())
        return std::nullopt;
    return Message{CursorLoader::messageId(fileTimestamp, lineIndex), *role,
                   Instant{fileTimestamp.secondsSince2001 + static_cast<double>(lineIndex) / 1000.0},
                   std::move(record.message.blocks)};
}

void sortByTimestamp(std::vector<Message> &messages)
{
    // stable_sort keeps file order for messages that share a timestamp.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message &a, const Message &b) { return a.timestamp < b.timestamp; });
}

std::vector<Conversation> loadEach(const std::vector<std::string> &paths,
                                   std::optional<Conversation> (*load)(const std::string &, LoadError *))
{
    std::vector<Conversation> conversations;
    // A null error means per-file failures are not reported; a file that fails to load is just
    // left out.
    for (const auto &path : paths)
        if (auto conversation = load(path, nullptr))
            conversations.push_back(std::move(*conversation));
    // Newest first by start time; ties keep the order of `paths`.
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const Conversation &a, const Conversation &b) { return a.startAt > b.startAt; });
    return conversations;
}

using LoadInForm = std::optional<Conversation> (*)(const std::string &, LoadError *, TextForm);

// Summaries are made from the texts as the log escapes them: most are neither decoded nor
// escaped again for the cache, and their pieces go where `place` puts them. Without their
// texts, only the texts a preview may need are read.
cache::LoadLitesResult liteLoad(const std::vector<std::string> &paths, const cache::LiteCacheEntries &prior,
                                LoadInForm load, const conversation::PlaceText &place, SummaryTexts texts)
{
    return cache::loadLites(
        paths, prior,
        [load, &place, texts](const std::string &path) -> std::optional<conversation::ConversationLite> {
            // Kept texts are read in their escaped form, for the summary to use without decoding.
            // Otherwise only what a preview needs is read.
            const bool kept = texts == SummaryTexts::kept;
            auto conversation = load(path, nullptr, kept ? TextForm::jsonEscaped : TextForm::previewOnly);
            if (!conversation)
                return std::nullopt;
            auto url = conversation::fileURLFromPath(path);
            return kept ? conversation::ConversationLite::fromJsonEscaped(*conversation, std::move(url), place)
                        : conversation::ConversationLite::withoutText(*conversation, std::move(url));
        },
        0, texts);
}

// Every line of the log that is a record, with the line's index. False (with `error` set)
// when the log cannot be read as UTF-8 text.
template <typename OnRecord>
bool forEachRecord(const std::string &path, LoadError *error, TextForm form, OnRecord onRecord)
{
    return forEachLogLine(path, error, [&](std::string_view line, std::size_t index, padded_string_view padded) {
        // Lines that do not start an object, or that fail to parse, never reach onRecord.
        if (!startsRecord(line))
            return false;
        // A fresh Record for each line, so no member carries over from the previous line.
        Record record;
        if (!readRecord(padded, record, form))
            return false;
        onRecord(record, index);
        return true;
    });
}

// The loop the Claude Code and OpenClaw loaders share: every record of the log goes to
// `onRecord(record, sessionId, conversation)`, which takes the session's details and
// returns the record's message if it is one; the messages end up sorted by time.
template <typename OnRecord>
std::optional<Conversation> loadSessionLog(const std::string &path, LoadError *error, TextForm form,
                                           ConversationSource source, OnRecord onRecord)
{
    Conversation conversation;
    conversation.source = source;
    std::optional<std::string> sessionId;
    // sessionId is captured by reference and shared with onRecord, which fills it in.
    const bool readable = forEachRecord(path, error, form, [&](Record &record, std::size_t) {
        if (auto message = onRecord(record, sessionId, conversation))
            conversation.messages.push_back(std::move(*message));
    });
    // A readable log without a single message is absent too; this code leaves `error` untouched in
    // that case.
    if (!readable || conversation.messages.empty())
        return std::nullopt;
    sortByTimestamp(conversation.messages);
    // Without a session id, the file name without its extension is the id.
    conversation.id = sessionId ? *sessionId : fileStem(path);
    // After the sort, the first and last messages give the conversation's span.
    conversation.startAt = conversation.messages.front().timestamp;
    conversation.endAt = conversation.messages.back().timestamp;
    return conversation;
}

} // namespace

// ---- Claude Code ---------------------------------------------------------------------

namespace ClaudeCodeLoader {

std::string defaultProjectsDir(const std::string &home) { return home + "/.claude/projects"; }

std::vector<std::string> enumerateJsonl(const std::string &directory) { return loaders::enumerateJsonl(directory); }

std::optional<Message> parseLine(std::string_view line)
{
    auto record = recordOf(line);
    return record ? claudeMessage(*record) : std::nullopt;
}

// In either text form; the public loader reads the texts as they are.
static std::optional<Conversation> load(const std::string &path, LoadError *error, TextForm form)
{
    std::optional<bool> sidechain;
    auto loaded = loadSessionLog(path, error, form, ConversationSource::claudeCode,
                          [&sidechain](Record &record, std::optional<std::string> &sessionId, Conversation &conversation) {
                              // Taken from the first record that has a boolean isSidechain,
                              // whether true or false.
                              if (!sidechain && record.isSidechain)
                                  sidechain = record.isSidechain;
                              // The session's details come from the first records that carry them.
                              if (conversation.cwd.empty() || !sessionId) {
                                  if (conversation.cwd.empty() && record.cwd)
                                      conversation.cwd = *record.cwd;
                                  if (!conversation.gitBranch && record.gitBranch)
                                      conversation.gitBranch = record.gitBranch;
                                  if (!sessionId && record.sessionId)
                                      sessionId = record.sessionId;
                              }
                              return claudeMessage(record);
                          });
    // A subagent's log carries its session's id: the flag, or the place it is kept, tells them apart.
    if (loaded)
        loaded->sidechain = sidechain.value_or(false) || isSubagentLogPath(path);
    return loaded;
}

std::optional<Conversation> loadConversation(const std::string &path, LoadError *error)
{
    // The public entry point reads texts plain; the form-taking load serves loadAllLite.
    return load(path, error, TextForm::plain);
}

std::vector<Conversation> loadAll(const std::string &directory)
{
    return loadEach(enumerateJsonl(directory), loadConversation);
}

cache::LoadLitesResult loadAllLite(const std::string &directory, const cache::LiteCacheEntries &prior,
                                   const conversation::PlaceText &place, SummaryTexts texts)
{
    return liteLoad(enumerateJsonl(directory), prior, load, place, texts);
}

} // namespace ClaudeCodeLoader

// ---- Cursor --------------------------------------------------------------------------

namespace CursorLoader {

std::string defaultProjectsDir(const std::string &home) { return home + "/.cursor/projects"; }

std::vector<std::string> enumerateJsonl(const std::string &directory) { return loaders::enumerateJsonl(directory); }

std::string messageId(Instant fileTimestamp, std::size_t lineIndex)
{
    // The id joins the file's modification time and the line index, so it stays the same only as
    // long as the file is not modified again.
    return cache::roundTripDecimal(fileTimestamp.unixSeconds()) + "-" + std::to_string(lineIndex);
}

std::string projectName(const std::string &path)
{
    // ~/.cursor/projects/<project>/agent-transcripts/[<id>/]<id>.jsonl: the folder that
    // holds the transcripts is the project, however deep they sit below it.
    std::filesystem::path ancestor(path);
    // The walk goes up while a relative part remains, which stops it at the root. For example,
    // ".../projects/p/agent-transcripts/a/a.jsonl" gives "p".
    for (auto folder = ancestor.parent_path(); folder.has_relative_path(); folder = folder.parent_path())
        if (folder.filename() == "agent-transcripts")
            return folder.parent_path().filename().string();
    // Otherwise the folder three levels up names the project.
    for (int i = 0; i < 3; ++i)
        ancestor = ancestor.parent_path();
    return ancestor.filename().string();
}

std::optional<Message> parseLine(std::string_view line, Instant fileTimestamp, std::size_t lineIndex)
{
    auto record = recordOf(line);
    return record ? cursorMessage(*record, fileTimestamp, lineIndex) : std::nullopt;
}

// In either text form; the public loader reads the texts as they are.
static std::optional<Conversation> load(const std::string &path, LoadError *error, TextForm form)
{
    const auto fileTimestamp = cache::modificationInstant(path);
    // Ids and times are derived from the modification time, so a file without one cannot be
    // loaded.
    if (!fileTimestamp) {
        if (error)
            *error = LoadError{path, "has no readable attributes"};
        return std::nullopt;
    }
    Conversation conversation;
    conversation.source = ConversationSource::cursor;
    // No sort follows, because the times already increase with the line index. There is no session
    // id either, so the file stem is the id.
    const bool readable = forEachRecord(path, error, form, [&](Record &record, std::size_t index) {
        if (auto message = cursorMessage(record, *fileTimestamp, index))
            conversation.messages.push_back(std::move(*message));
    });
    if (!readable || conversation.messages.empty())
        return std::nullopt;
    conversation.id = fileStem(path);
    // For Cursor, cwd holds the project's folder name rather than a path.
    conversation.cwd = CursorLoader::projectName(path);
    conversation.startAt = conversation.messages.front().timestamp;
    conversation.endAt = conversation.messages.back().timestamp;
    return conversation;
}

std::optional<Conversation> loadConversation(const std::string &path, LoadError *error)
{
    return load(path, error, TextForm::plain);
}

std::vector<Conversation> loadAll(const std::string &directory)
{
    return loadEach(enumerateJsonl(directory), loadConversation);
}

cache::LoadLitesResult loadAllLite(const std::string &directory, const cache::LiteCacheEntries &prior,
                                   const conversation::PlaceText &place, SummaryTexts texts)
{
    return liteLoad(enumerateJsonl(directory), prior, load, place, texts);
}

} // namespace CursorLoader

// ---- OpenClaw ------------------------------------------------------------------------

namespace OpenClawLoader {

std::string defaultRootDir(const std::string &home) { return home + "/.openclaw/agents"; }

std::vector<std::string> enumerateSessionJsonl(const std::string &root) { return loaders::enumerateSessionJsonl(root); }

std::optional<Message> parseLine(std::string_view line)
{
    auto record = recordOf(line);
    return record ? openClawMessage(*record) : std::nullopt;
}

// In either text form; the public loader reads the texts as they are.
static std::optional<Conversation> load(const std::string &path, LoadError *error, TextForm form)
{
    return loadSessionLog(path, error, form, ConversationSource::openclaw,
                          [](Record &record, std::optional<std::string> &sessionId, Conversation &conversation) {
                              // A session record names the folder and the session, the latest one winning.
                              if ((conversation.cwd.empty() || !sessionId) && record.type == "session") {
                                  if (record.cwd)
                                      conversation.cwd = *record.cwd;
                                  if (record.id)
                                      sessionId = record.id;
                              }
                              return openClawMessage(record);
                          });
}

std::optional<Conversation> loadConversation(const std::string &path, LoadError *error)
{
    return load(path, error, TextForm::plain);
}

std::vector<Conversation> loadAll(const std::string &root)
{
    return loadEach(enumerateSessionJsonl(root), loadConversation);
}

cache::LoadLitesResult loadAllLite(const std::string &root, const cache::LiteCacheEntries &prior,
                                   const conversation::PlaceText &place, SummaryTexts texts)
{
    return liteLoad(enumerateSessionJsonl(root), prior, load, place, texts);
}

} // namespace OpenClawLoader

// ---- Codex and Gemini CLI: read with the DOM parser, lines of very different shapes --

namespace {

using DomElement = simdjson::dom::element;

std::optional<std::string> domString(DomElement element, const char *key)
{
    std::string_view text;
    // A missing member, or one that is not a string, gives absent.
    if (element[key].get_string().get(text))
        return std::nullopt;
    return std::string(text);
}

// An object member as compact JSON: a JSON text given as a string is read as what it holds.
std::string compactArguments(DomElement value)
{
    std::string_view text;
    // A string value is parsed as JSON with a parser of its own, which leaves the thread's DOM
    // parser and the outer document intact. A string that does not hold an object gives "{}".
    if (!value.get_string().get(text)) {
        simdjson::dom::parser parser;
        DomElement inner;
        if (!parser.parse(text).get(inner) && inner.is_object())
            return simdjson::minify(inner);
        return "{}";
    }
    return value.is_object() ? simdjson::minify(value) : std::string("{}");
}

// The texts of a content value: a string, or the "text" members of an array of objects.
std::vector<std::string> domTexts(DomElement content)
{
    std::vector<std::string> texts;
    std::string_view text;
    // A string gives one text, an array gives the "text" of each of its objects, and anything else
    // gives none.
    if (!content.get_string().get(text)) {
        texts.emplace_back(text);
        return texts;
    }
    simdjson::dom::array parts;
    if (content.get_array().get(parts))
        return texts;
    for (auto part : parts)
        if (auto t = domString(part, "text"))
            texts.push_back(std::move(*t));
    return texts;
}

struct SessionDetails {
    std::optional<std::string> id;
    std::optional<Instant> lastTime;
};

Message makeMessage(std::string id, MessageRole role, Instant at, std::vector<conversation::ContentBlock> blocks)
{
    return Message{std::move(id), role, at, std::move(blocks)};
}

// One Codex response item as a message: what was said, a tool call, a tool's output.
std::optional<Message> codexItemMessage(DomElement item, std::string id, Instant at)
{
    std::string_view type;
    if (item["type"].get_string().get(type))
        return std::nullopt;
    std::vector<conversation::ContentBlock> blocks;
    // A message needs a known role and an array content; anything else makes the item absent.
    if (type == "message") {
        const auto role = domString(item, "role");
        const auto messageRole = role ? conversation::messageRoleFromRaw(*role) : std::nullopt;
        if (!messageRole)
            return std::nullopt;
        simdjson::dom::array parts;
        if (item["content"].get_array().get(parts))
            return std::nullopt;
        for (auto part : parts) {
            const auto partType = domString(part, "type");
            const auto text = domString(part, "text");
            if (partType && text && (*partType == "input_text" || *partType == "output_text" || *partType == "text")) {
                if (*messageRole == MessageRole::user) {
                    // User texts pass through codexUserText, and a part for which it gives nothing
                    // is left out.
                    if (const auto typed = conversation::codexUserText(*text))
                        blocks.emplace_back(conversation::TextBlock{std::string(*typed)});
                } else {
                    blocks.emplace_back(conversation::TextBlock{*text});
                }
            } else if (partType == "input_image") {
                const auto url = domString(part, "image_url");
                // The image keeps its URL when one is given, and otherwise is recorded as unknown.
                blocks.emplace_back(conversation::ImageBlock{"unknown", url ? conversation::ImageSource{conversation::UrlImage{*url}}
                                                                            : conversation::ImageSource{conversation::UnknownImage{}}});
            }
        }
        if (blocks.empty())
            return std::nullopt;
        return makeMessage(std::move(id), *messageRole, at, std::move(blocks));
    }
    if (type == "function_call" || type == "custom_tool_call") {
        DomElement arguments;
        // "arguments" is preferred; "input" is looked up only when there are no arguments.
        const bool has = !item["arguments"].get(arguments) || !item["input"].get(arguments);
        blocks.emplace_back(conversation::ToolUseBlock{domString(item, "name").value_or("unknown"),
                                                       has ? compactArguments(arguments) : std::string("{}")});
        return makeMessage(std::move(id), MessageRole::assistant, at, std::move(blocks));
    }
    if (type == "function_call_output" || type == "custom_tool_call_output") {
        DomElement output;
        if (item["output"].get(output))
            return std::nullopt;
        std::string text;
        // Several texts are joined by newlines, so ["a","b"] gives "a\nb". Otherwise an object's
        // "text" is used, and failing that the result is empty.
        if (auto texts = domTexts(output); !texts.empty()) {
            for (std::size_t i = 0; i < texts.size(); ++i)
                text += (i ? "\n" : "") + texts[i];
        } else if (auto t = domString(output, "text")) {
            text = std::move(*t);
        }
        blocks.emplace_back(conversation::ToolResultBlock{std::move(text)});
        // A tool's output is filed under the user role.
        return makeMessage(std::move(id), MessageRole::user, at, std::move(blocks));
    }
    if (type == "reasoning") {
        simdjson::dom::array summary;
        if (item["summary"].get_array().get(summary))
            return std::nullopt;
        // Only non-empty summary texts become thinking blocks, and a reasoning item without one is
        // absent.
        for (auto part : summary)
            if (auto t = domString(part, "text"); t && !t->empty())
                blocks.emplace_back(conversation::ThinkingBlock{std::move(*t)});
        if (blocks.empty())
            return std::nullopt;
        return makeMessage(std::move(id), MessageRole::assistant, at, std::move(blocks));
    }
    return std::nullopt;
}

simdjson::dom::parser &domParser()
{
    // The elements this parser yields stay valid only until its next parse on the same thread, so
    // callbacks must copy what they keep.
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Calls `onRecord(object, index)` for every line of the log that parses as a JSON object.
// False (with `error` set) when the log cannot be read as UTF-8 text.
template <typename OnRecord>
bool forEachDomRecord(const std::string &path, LoadError *error, OnRecord onRecord)
{
    return forEachLogLine(path, error, [&](std::string_view line, std::size_t index, padded_string_view padded) {
        if (!startsRecord(line))
            return false;
        DomElement root;
        // The padded view already carries simdjson's padding, so parse is told not to copy the
        // input.
        if (domParser().parse(padded.data(), padded.length(), false).get(root))
            return false;
        // A line that parses but is not an object is still returned as handled, yet onRecord never
        // sees it.
        if (root.is_object())
            onRecord(root, index);
        return true;
    });
}

// Assumes at least one message; each caller checks for an empty list first.
void finish(Conversation &conversation, const std::optional<std::string> &sessionId, const std::string &path)
{
    sortByTimestamp(conversation.messages);
    conversation.id = sessionId ? *sessionId : fileStem(path);
    conversation.startAt = conversation.messages.front().timestamp;
    conversation.endAt = conversation.messages.back().timestamp;
}

cache::LoadLitesResult plainLiteLoad(const std::vector<std::string> &paths, const cache::LiteCacheEntries &prior,
                                     std::optional<Conversation> (*load)(const std::string &, LoadError *),
                                     SummaryTexts texts)
{
    return cache::loadLites(
        paths, prior,
        [load, texts](const std::string &path) -> std::optional<conversation::ConversationLite> {
            auto conversation = load(path, nullptr);
            if (!conversation)
                return std::nullopt;
            auto url = conversation::fileURLFromPath(path);
            // These loaders produce plain texts, so the summary is built from them directly, or
            // without any text.
            return texts == SummaryTexts::kept ? conversation::ConversationLite::from(*conversation, std::move(url))
                                               : conversation::ConversationLite::withoutText(*conversation, std::move(url));
        },
        0, texts);
}

} // namespace

namespace CodexLoader {

std::string defaultSessionsDir(const std::string &home) { return home + "/.codex/sessions"; }

std::optional<Conversation> loadConversation(const std::string &path, LoadError *error)
{
    // A missing modification time falls back to the present moment for records without a time of
    // their own.
    const auto modified = cache::modificationInstant(path);
    Conversation conversation;
    conversation.source = ConversationSource::codex;
    std::optional<std::string> sessionId;
    // Records without a time of their own (the older form) take the last time seen.
    Instant at = modified.value_or(Instant::now());
    std::vector<Message> events;
    const bool readable = forEachDomRecord(path, error, [&](DomElement record, std::size_t index) {
        // The time is updated before the record is used, so a record is placed at its own time. A
        // time that fails to parse keeps the previous one.
        if (const auto time = domString(record, "timestamp"))
            if (const auto parsed = parseInternetDateTime(*time))
                at = *parsed;
        const auto type = domString(record, "type");
        // The line index serves as the message id, which makes ids unique within one file.
        const std::string id = std::to_string(index);
        if (!type) { // the older form's header
            if (!sessionId)
                sessionId = domString(record, "id");
            return;
        }
        DomElement payload;
        // Newer lines wrap their content in a "payload" object; a payload that is not an object
        // counts as no wrapper.
        const bool wrapped = !record["payload"].get(payload) && payload.is_object();
        if (*type == "session_meta" && wrapped) {
            // The first session_meta's id, cwd and branch are kept; later ones do not overwrite
            // them.
            if (!sessionId)
                sessionId = domString(payload, "id");
            if (conversation.cwd.empty())
                conversation.cwd = domString(payload, "cwd").value_or("");
            DomElement git;
            if (!conversation.gitBranch && !payload["git"].get(git))
                conversation.gitBranch = domString(git, "branch");
        } else if (*type == "response_item" && wrapped) {
            if (auto message = codexItemMessage(payload, id, at))
                conversation.messages.push_back(std::move(*message));
        } else if (*type == "event_msg" && wrapped) {
            const auto eventType = domString(payload, "type");
            const auto text = domString(payload, "message");
            // Only user and agent message events are collected; every other kind of event is
            // passed over.
            if (!eventType || !text || (*eventType != "user_message" && *eventType != "agent_message"))
                return;
            const bool fromUser = *eventType == "user_message";
            const auto typed = fromUser ? conversation::codexUserText(*text) : std::optional<std::string_view>(*text);
            if (typed && !typed->empty())
                events.push_back(makeMessage(id, fromUser ? MessageRole::user : MessageRole::assistant, at,
                                             {conversation::TextBlock{std::string(*typed)}}));
        } else if (!wrapped) {
            if (auto message = codexItemMessage(record, id, at))
                conversation.messages.push_back(std::move(*message));
        }
    });
    // The message events repeat the items; they stand in only when there is no item.
    const bool anyText = std::any_of(conversation.messages.begin(), conversation.messages.end(), [](const Message &m) {
        return m.firstTextBlock().has_value();
    });
    if (!anyText)
        conversation.messages.insert(conversation.messages.end(), events.begin(), events.end());
    // An unreadable log is absent even when some messages were read before the failure.
    if (!readable || conversation.messages.empty())
        return std::nullopt;
    finish(conversation, sessionId, path);
    return conversation;
}

// Its summaries are made from plain texts, which the cache writes when it is saved.
cache::LoadLitesResult loadAllLite(const std::string &directory, const cache::LiteCacheEntries &prior,
                                   const conversation::PlaceText &, SummaryTexts texts)
{
    // The PlaceText is not used, since these summaries are built from plain texts.
    return plainLiteLoad(enumerateCodexRollouts(directory), prior, loadConversation, texts);
}

} // namespace CodexLoader

namespace GeminiCliLoader {

std::string defaultTmpDir(const std::string &home) { return home + "/.gemini/tmp"; }

namespace {

// One chat record as a message; absent for records of other kinds (info, errors, patches).
std::optional<Message> geminiMessage(DomElement record, std::size_t index, Instant fallback)
{
    const auto type = domString(record, "type");
    // Only user and model turns become messages; a "gemini" turn maps to the assistant role.
    if (!type || (*type != "user" && *type != "gemini"))
        return std::nullopt;
    std::vector<conversation::ContentBlock> blocks;
    simdjson::dom::array thoughts;
    if (!record["thoughts"].get_array().get(thoughts))
        for (auto thought : thoughts) {
            const auto subject = domString(thought, "subject");
            const auto description = domString(thought, "description");
            // A thought gives "subject: description" when it has both, so "Plan" and "read the
            // file" give "Plan: read the file"; with only one, that one is used.
            if (subject || description)
                blocks.emplace_back(conversation::ThinkingBlock{
                    subject && description ? *subject + ": " + *description : subject ? *subject : *description});
        }
    DomElement content;
    if (!record["content"].get(content))
        for (auto &text : domTexts(content))
            if (!text.empty())
                blocks.emplace_back(conversation::TextBlock{std::move(text)});
    simdjson::dom::array calls;
    if (!record["toolCalls"].get_array().get(calls))
        for (auto call : calls) {
            if (!call.is_object())
                continue;
            DomElement args;
            blocks.emplace_back(conversation::ToolUseBlock{domString(call, "name").value_or("unknown"),
                                                           call["args"].get(args) ? std::string("{}") : compactArguments(args)});
        }
    if (blocks.empty())
        return std::nullopt;
    const auto time = domString(record, "timestamp");
    const auto at = time ? parseInternetDateTime(*time) : std::nullopt;
    // The record's own id is preferred, and the record's index stands in without one. A missing or
    // unparsable time takes the fallback.
    return makeMessage(domString(record, "id").value_or(std::to_string(index)),
                       *type == "user" ? MessageRole::user : MessageRole::assistant, at.value_or(fallback),
                       std::move(blocks));
}

// Adds a message, or replaces the earlier copy written under the same id.
void addOrReplace(std::vector<Message> &messages, Message message)
{
    for (auto &existing : messages)
        if (existing.id == message.id) {
            // The replacement takes the earlier copy's place in the list, and finish() sorts
            // afterwards anyway.
            existing = std::move(message);
            return;
        }
    messages.push_back(std::move(message));
}

// ~/.gemini/tmp/<project>/chats/<file>: newer versions name the project folder and keep its
// path beside the chats; older ones name it by a hash, which tells nothing.
std::string projectOf(const std::string &path)
{
    // The project folder is two levels above the chat file.
    const auto project = std::filesystem::path(path).parent_path().parent_path();
    if (const auto root = io::readWholeFile((project / ".project_root").string())) {
        std::string text = *root;
        // Trailing line ends are stripped, and an empty file falls back to the folder name.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty())
            return text;
    }
    const auto name = project.filename().string();
    // A name of exactly 64 lowercase hexadecimal characters counts as a hash, which leaves cwd
    // empty.
    const bool hash = name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    return hash ? std::string() : name;
}

} // namespace

std::optional<Conversation> loadConversation(const std::string &path, LoadError *error)
{
    const Instant fallback = cache::modificationInstant(path).value_or(Instant::now());
    Conversation conversation;
    conversation.source = ConversationSource::geminiCli;
    std::optional<std::string> sessionId;
    // A ".jsonl" file holds one record per line; any other file is one JSON document with a
    // "messages" array.
    if (path.ends_with(".jsonl")) {
        const bool readable = forEachDomRecord(path, error, [&](DomElement record, std::size_t index) {
            // The first record that carries a sessionId names the session.
            if (!sessionId)
                sessionId = domString(record, "sessionId");
            if (auto message = geminiMessage(record, index, fallback))
                addOrReplace(conversation.messages, std::move(*message));
        });
        if (!readable)
            return std::nullopt;
    } else {
        const auto file = JsonLinesFile::read(path, error);
        if (!file)
            return std::nullopt;
        DomElement root;
        simdjson::dom::array list;
        // The whole document is parsed with the thread's DOM parser and must be an object.
        if (domParser().parse(file->text().data(), file->text().size(), false).get(root) || !root.is_object())
            return std::nullopt;
        sessionId = domString(root, "sessionId");
        // Without a "messages" array no message is read, and the conversation is absent.
        if (!root["messages"].get_array().get(list)) {
            std::size_t index = 0;
            for (auto record : list)
                if (auto message = geminiMessage(record, index++, fallback))
                    addOrReplace(conversation.messages, std::move(*message));
        }
    }
    // Here an empty result leaves `error` as it was, even for a file that was read.
    if (conversation.messages.empty())
        return std::nullopt;
    conversation.cwd = projectOf(path);
    finish(conversation, sessionId, path);
    return conversation;
}

// Its summaries are made from plain texts, which the cache writes when it is saved.
cache::LoadLitesResult loadAllLite(const std::string &directory, const cache::LiteCacheEntries &prior,
                                   const conversation::PlaceText &, SummaryTexts texts)
{
    return plainLiteLoad(enumerateGeminiChats(directory), prior, loadConversation, texts);
}

} // namespace GeminiCliLoader

std::optional<Conversation> loadConversationFor(ConversationSource source, const std::string &path)
{
    switch (source) {
    case ConversationSource::claudeCode: return ClaudeCodeLoader::loadConversation(path);
    case ConversationSource::cursor: return CursorLoader::loadConversation(path);
    case ConversationSource::openclaw: return OpenClawLoader::loadConversation(path);
    case ConversationSource::codex: return CodexLoader::loadConversation(path);
    case ConversationSource::geminiCli: return GeminiCliLoader::loadConversation(path);
    // These two sources have no loader in this dispatch and always give absent.
    case ConversationSource::vscodeCopilot:
    case ConversationSource::doubao: return std::nullopt;
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

} // namespace quorral::loaders

#undef QUORRAL_TRY
