/*
 * Turns a message's "content" JSON, either a string or an array of block objects, into
 * ContentBlocks with simdjson's on-demand API. parse() iterates one document with a thread-local
 * parser, and parseValue() walks the array: readBlockObject() gathers each object's members into
 * BlockFields in a single pass, then appendBlock() makes at most one block from them. Every reader
 * returns a simdjson error_code, which QUORRAL_TRY passes up, while a member of an unexpected JSON
 * type is skipped instead of failing. TextForm chooses the output: decoded text, JSON-escaped
 * text, or previewOnly, where strings are checked but most are left empty.
 */
#include "conversation/ContentBlockParser.h"
#include "conversation/ContentBlockParserSimd.h"

#include "text/JsonString.h"

namespace quorral::conversation::ContentBlockParser {
namespace {

using namespace simdjson;

// Returns any code other than SUCCESS from the enclosing function; the do-while makes it a single
// statement, so it can follow an `if` without braces.
#define QUORRAL_TRY(expression)                                                                                        \
    do {                                                                                                               \
        if (const auto error_ = (expression); error_ != SUCCESS)                                                       \
            return error_;                                                                                             \
    } while (false)

// What one block object holds, gathered in one pass over its members (their order varies).
struct BlockFields {
    std::optional<std::string_view> type;
    std::optional<std::string> text;
    std::optional<std::string> name;
    std::optional<std::string> thinking;
    // "{}" stays when "input" is absent, is not an object, or cannot be minified.
    std::string input = "{}";
    // "arguments" of a "toolCall" block, the form some agents write their tool calls in.
    std::string arguments = "{}";
    // "content" of a tool result: a string, or the texts of an array of objects.
    std::optional<std::string> resultText;
    // "source" of an image.
    std::string mediaType = "unknown";
    ImageSource source = UnknownImage{};
    // Stays false for an empty object, which appendBlock() then skips.
    bool sawMember = false;
};

// The form of a string whose value is looked at (a type, a preview's text): the text
// itself where the form would leave it out.
TextForm namesForm(TextForm form)
{
    // Only previewOnly changes: it becomes plain, so names and types compare as decoded text,
    // while the other forms stay as they are.
    return form == TextForm::previewOnly ? TextForm::plain : form;
}

// A string member of a block in the requested form (empty in the preview form, once
// checked); left alone for another type.
error_code readText(ondemand::value &value, std::optional<std::string> &into, TextForm form)
{
    // readString() leaves `into` unchanged for a non-string, as the other forms do.
    if (form == TextForm::plain)
        return readString(value, into);
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    if (type != ondemand::json_type::string)
        return SUCCESS;
    // The content between the quotes, still escaped; absent when the token is not a well-formed
    // string.
    const auto raw = text::jsonStringContent(value.raw_json_token());
    if (!raw)
        return STRING_ERROR;
    if (form == TextForm::previewOnly) {
        // Checked, so that a bad escape fails the line as in the other forms, but not kept.
        if (!text::isCanonicalJsonEscaped(*raw)) {
            // The scratch buffer is reused by each call on this thread; the raw size is enough
            // because unescaping never makes a string longer.
            thread_local std::string decoded;
            decoded.resize(raw->size());
            std::size_t written = 0;
            if (!text::unescapeJsonString(*raw, decoded.data(), written))
                return STRING_ERROR;
        }
        // An empty string, not nullopt, so the member still counts as present and a block can be
        // made from it.
        into.emplace();
        return SUCCESS;
    }
    // Canonically escaped content is copied as it is; any other content is decoded and escaped
    // again, so equal texts are kept in one escaped form.
    if (text::isCanonicalJsonEscaped(*raw)) {
        into = std::string(*raw);
        return SUCCESS;
    }
    std::string plain(raw->size(), '\0');
    std::size_t written = 0;
    if (!text::unescapeJsonString(*raw, plain.data(), written))
        return STRING_ERROR;
    plain.resize(written);
    into = text::jsonEscaped(plain);
    return SUCCESS;
}

// Keeps an object as compact JSON: minified text in the plain form, and that text escaped as
// string content in the escaped form.
error_code readInput(ondemand::value &value, std::string &input, TextForm form)
{
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    if (type != ondemand::json_type::object)
        return SUCCESS;
    ondemand::object object;
    QUORRAL_TRY(value.get_object().get(object));
    std::string_view raw;
    QUORRAL_TRY(object.raw_json().get(raw));
    // raw_json() has already walked the object, so the preview form returns only after that walk.
    if (form == TextForm::previewOnly)
        return SUCCESS;
    std::string compact(raw.size(), '\0');
    std::size_t length = 0;
    // A failed minify returns SUCCESS and leaves the previous value in `input`.
    if (simdjson::minify(raw.data(), raw.size(), compact.data(), length) != SUCCESS)
        return SUCCESS; // keeps "{}"
    compact.resize(length);
    input = form == TextForm::plain ? std::move(compact) : text::jsonEscaped(compact);
    return SUCCESS;
}

// Walks an array to its end, calling `visit(object)` for every element that is an object;
// `allObjects` tells whether every element was one.
template <typename Visit>
error_code forEachObject(ondemand::array &array, bool &allObjects, Visit visit)
{
    // An empty array leaves `allObjects` true.
    allObjects = true;
    for (auto elementResult : array) {
        ondemand::value element;
        QUORRAL_TRY(std::move(elementResult).get(element));
        ondemand::json_type elementType;
        QUORRAL_TRY(element.type().get(elementType));
        if (elementType != ondemand::json_type::object) {
            allObjects = false;
            continue;
        }
        ondemand::object object;
        QUORRAL_TRY(element.get_object().get(object));
        QUORRAL_TRY(visit(object));
    }
    return SUCCESS;
}

// A string is read as text. An array gives the "text" members of its objects, joined by a newline,
// or by the escape "\n" in the escaped form because `joined` then holds escaped content. An array
// with any non-object element sets nothing, and an empty array gives "".
error_code readResultContent(ondemand::value &value, std::optional<std::string> &into, TextForm form)
{
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    if (type == ondemand::json_type::string)
        return readText(value, into, form);
    if (type != ondemand::json_type::array)
        return SUCCESS;
    ondemand::array array;
    QUORRAL_TRY(value.get_array().get(array));
    std::string joined;
    bool first = true, allObjects = true;
    const auto joinTexts = [&](ondemand::object &object) -> error_code {
        for (auto fieldResult : object) {
            ondemand::field field;
            QUORRAL_TRY(std::move(fieldResult).get(field));
            std::string_view key;
            QUORRAL_TRY(field.unescaped_key().get(key));
            if (key != "text")
                continue;
            std::optional<std::string> text;
            QUORRAL_TRY(readText(field.value(), text, form));
            // In the preview form nothing is joined, so `joined` stays empty, but it is still
            // assigned below.
            if (text && form != TextForm::previewOnly) {
                if (!first)
                    joined += form == TextForm::plain ? "\n" : "\\n";
                joined += *text;
                first = false;
            }
        }
        return SUCCESS;
    };
    QUORRAL_TRY(forEachObject(array, allObjects, joinTexts));
    if (allObjects)
        into = std::move(joined);
    return SUCCESS;
}

// Collects the four members first because their order varies. The source type is read in namesForm
// so that it compares against "base64" or "url" in the preview form too; otherwise `source` stays
// UnknownImage.
error_code readSource(ondemand::value &value, BlockFields &fields, TextForm form)
{
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    if (type != ondemand::json_type::object)
        return SUCCESS;
    ondemand::object object;
    QUORRAL_TRY(value.get_object().get(object));
    std::optional<std::string> mediaType, sourceType, data, url;
    for (auto fieldResult : object) {
        ondemand::field field;
        QUORRAL_TRY(std::move(fieldResult).get(field));
        std::string_view key;
        QUORRAL_TRY(field.unescaped_key().get(key));
        if (key == "media_type")
            QUORRAL_TRY(readText(field.value(), mediaType, form));
        else if (key == "type")
            QUORRAL_TRY(readText(field.value(), sourceType, namesForm(form)));
        else if (key == "data")
            QUORRAL_TRY(readText(field.value(), data, form));
        else if (key == "url")
            QUORRAL_TRY(readText(field.value(), url, form));
    }
    if (mediaType)
        fields.mediaType = std::move(*mediaType);
    if (sourceType == "base64" && data)
        fields.source = Base64Image{std::move(*data)};
    else if (sourceType == "url" && url)
        fields.source = UrlImage{std::move(*url)};
    return SUCCESS;
}

// The type is compared as it is: the known names read the same in both forms. `textForm`
// is the form of the block's "text" member.
error_code readBlockObject(ondemand::object &object, BlockFields &fields, TextForm form, TextForm textForm)
{
    for (auto fieldResult : object) {
        ondemand::field field;
        QUORRAL_TRY(std::move(fieldResult).get(field));
        fields.sawMember = true;
        std::string_view key;
        QUORRAL_TRY(field.unescaped_key().get(key));
        ondemand::value value = field.value();
        if (key == "type") {
            std::optional<std::string> type;
            QUORRAL_TRY(readText(value, type, namesForm(form)));
            // One of the known names, "other" for any other string, absent for a non-string.
            fields.type = std::nullopt;
            if (type) {
                // `fields.type` views the literal, which lasts, rather than the local `type`,
                // which ends with this branch.
                for (std::string_view known : {"text", "tool_use", "toolCall", "tool_result", "thinking", "image"})
                    if (*type == known)
                        fields.type = known;
                if (!fields.type)
                    fields.type = std::string_view("other");
            }
        } else if (key == "text") {
            QUORRAL_TRY(readText(value, fields.text, textForm));
        } else if (key == "name") {
            QUORRAL_TRY(readText(value, fields.name, form));
        } else if (key == "thinking") {
            QUORRAL_TRY(readText(value, fields.thinking, form));
        } else if (key == "input") {
            QUORRAL_TRY(readInput(value, fields.input, form));
        } else if (key == "arguments") {
            QUORRAL_TRY(readInput(value, fields.arguments, form));
        } else if (key == "content") {
            QUORRAL_TRY(readResultContent(value, fields.resultText, form));
        } else if (key == "source") {
            QUORRAL_TRY(readSource(value, fields, form));
        }
    }
    return SUCCESS;
}

// Makes nothing when the object had no members or no string type. A block whose required member is
// missing is also skipped, except tool uses, which default to the name "unknown", and images,
// which are always made.
void appendBlock(BlockFields &fields, std::vector<ContentBlock> &blocks)
{
    if (!fields.sawMember || !fields.type)
        return;
    const std::string_view type = *fields.type;
    if (type == "text") {
        if (fields.text)
            blocks.emplace_back(TextBlock{std::move(*fields.text)});
    } else if (type == "tool_use") {
        blocks.emplace_back(ToolUseBlock{fields.name ? std::move(*fields.name) : "unknown", std::move(fields.input)});
    } else if (type == "toolCall") {
        blocks.emplace_back(ToolUseBlock{fields.name ? std::move(*fields.name) : "unknown", std::move(fields.arguments)});
    } else if (type == "tool_result") {
        if (fields.resultText)
            blocks.emplace_back(ToolResultBlock{std::move(*fields.resultText)});
    } else if (type == "thinking") {
        if (fields.thinking)
            blocks.emplace_back(ThinkingBlock{std::move(*fields.thinking)});
        else if (fields.text)
            blocks.emplace_back(ThinkingBlock{std::move(*fields.text)});
    } else if (type == "image") {
        blocks.emplace_back(ImageBlock{std::move(fields.mediaType), std::move(fields.source)});
    }
}

} // namespace

error_code readString(ondemand::value &value, std::optional<std::string> &into)
{
    ondemand::json_type type;
    QUORRAL_TRY(value.type().get(type));
    if (type != ondemand::json_type::string)
        return SUCCESS;
    std::string_view text;
    // get_string() gives the decoded text, so the plain form holds no escapes.
    QUORRAL_TRY(value.get_string().get(text));
    into = std::string(text);
    return SUCCESS;
}

error_code parseValue(ondemand::value content, std::vector<ContentBlock> &blocks, TextForm form)
{
    // Cleared first, so any early return leaves only what was appended before the error.
    blocks.clear();
    ondemand::json_type type;
    QUORRAL_TRY(content.type().get(type));
    if (type == ondemand::json_type::string) {
        std::optional<std::string> text;
        // Read in namesForm, so a plain string content keeps its text even in the preview form;
        // readText() sets `text` for any string or returns an error, so `*text` is set.
        QUORRAL_TRY(readText(content, text, namesForm(form)));
        blocks.emplace_back(TextBlock{std::move(*text)});
        return SUCCESS;
    }
    if (type != ondemand::json_type::array)
        return SUCCESS;
    ondemand::array array;
    QUORRAL_TRY(content.get_array().get(array));
    bool allObjects = true;
    // For a preview only the first text block with a text keeps it.
    bool textKept = false;
    const auto appendObject = [&](ondemand::object &object) -> error_code {
        BlockFields fields;
        // Until a text block with non-empty text is made, the "text" member is read in namesForm.
        // In the preview form, [{"type":"text","text":"a"},{"type":"text","text":"b"}] therefore
        // gives "a" and then "".
        QUORRAL_TRY(readBlockObject(object, fields, form, textKept ? form : namesForm(form)));
        appendBlock(fields, blocks);
        if (const auto *text = blocks.empty() ? nullptr : std::get_if<TextBlock>(&blocks.back()))
            textKept = textKept || !text->text.empty();
        return SUCCESS;
    };
    QUORRAL_TRY(forEachObject(array, allObjects, appendObject));
    // A single non-object element discards every block, not only itself.
    if (!allObjects)
        blocks.clear();
    return SUCCESS;
}

std::vector<ContentBlock> parse(std::optional<std::string_view> contentJson)
{
    std::vector<ContentBlock> blocks;
    if (!contentJson)
        return blocks;
    thread_local ondemand::parser parser;
    // simdjson needs padding after the input, so the text is copied into a padded buffer.
    const padded_string padded(*contentJson);
    ondemand::document document;
    if (parser.iterate(padded).get(document) != SUCCESS)
        return blocks;
    // A scalar document cannot be taken as a value; a string is the one scalar that counts.
    bool scalar = false;
    if (document.is_scalar().get(scalar) != SUCCESS)
        return blocks;
    if (scalar) {
        std::string_view text;
        // atEnd() rejects a string followed by more content.
        if (document.get_string().get(text) == SUCCESS && atEnd(document))
            blocks.emplace_back(TextBlock{std::string(text)});
        return blocks;
    }
    ondemand::value value;
    // Any error or trailing content clears the blocks, so a document gives either all of its
    // blocks or none.
    if (document.get_value().get(value) != SUCCESS || parseValue(value, blocks) != SUCCESS || !atEnd(document))
        blocks.clear();
    return blocks;
}

} // namespace quorral::conversation::ContentBlockParser

#undef QUORRAL_TRY
