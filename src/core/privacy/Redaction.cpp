#include "privacy/Redaction.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorral::privacy {
namespace {

// Every pattern has one of these bytes at a fixed place ("-----BEGIN", "ghp_", "sk-",
// "AKIA", "AIza", "eyJ", "://", "NAME=value"), so the text is only looked at closely
// where one of them occurs. The search is vectorised; the checks at each anchor cost a
// few byte comparisons when they fail.
constexpr char anchorBytes[] = {'-', '_', ':', '=', 'I', 'J'};

constexpr std::array<bool, 256> makeAnchorTable()
{
    std::array<bool, 256> table{};
    for (char c : anchorBytes)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr auto anchorTable = makeAnchorTable();

// Calls `onAnchor(position)` for every anchor byte at or after `from`, in order; `onAnchor`
// returns the position to go on from (past a secret it replaced, or the next byte).
template <typename F>
void forEachAnchor(std::string_view text, std::size_t from, F &&onAnchor)
{
    const char *data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = from;
#if defined(__SSE2__)
    const __m128i dash = _mm_set1_epi8('-'), underscore = _mm_set1_epi8('_'), colon = _mm_set1_epi8(':'),
                  equals = _mm_set1_epi8('='), capitalI = _mm_set1_epi8('I'), capitalJ = _mm_set1_epi8('J');
    const auto anchorsIn16 = [&](const char *at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, dash), _mm_cmpeq_epi8(bytes, underscore)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, colon), _mm_cmpeq_epi8(bytes, equals))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, capitalI), _mm_cmpeq_epi8(bytes, capitalJ)));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)));
    };
    // 64 bytes a step: one branch per step while the text holds no anchor.
    std::size_t block = pos;
    while (block + 64 <= size) {
        const char *at = data + block;
        std::uint64_t mask = anchorsIn16(at) | anchorsIn16(at + 16) << 16 | anchorsIn16(at + 32) << 32
            | anchorsIn16(at + 48) << 48;
        while (mask != 0) {
            const std::size_t hit = block + static_cast<std::size_t>(std::countr_zero(mask));
            mask &= mask - 1;
            if (hit < pos)
                continue;
            pos = onAnchor(hit);
        }
        block = std::max(block + 64, pos);
    }
    pos = std::max(pos, block);
#endif
    while (pos < size) {
        if (anchorTable[static_cast<unsigned char>(data[pos])])
            pos = onAnchor(pos);
        else
            ++pos;
    }
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlnum(char c) { return isDigit(c) || isUpper(c) || isLower(c); }
constexpr bool isTokenChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }
constexpr bool isUpperAlnum(char c) { return isDigit(c) || isUpper(c); }
constexpr bool isBase64Char(char c) { return isAlnum(c) || c == '+' || c == '/' || c == '='; }
constexpr char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    SecretKind kind = SecretKind::namedSecret;
};

// Byte by byte: most calls fail on the first byte, and a call to memcmp costs more than that.
bool at(std::string_view text, std::size_t pos, std::string_view literal)
{
    if (pos > text.size() || text.size() - pos < literal.size())
        return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (text[pos + i] != literal[i])
            return false;
    }
    return true;
}

// A token starts here: the byte before it cannot continue a word.
bool startsWord(std::string_view text, std::size_t pos)
{
    return pos == 0 || !isTokenChar(text[pos - 1]);
}

template <typename Pred>
std::size_t runEnd(std::string_view text, std::size_t pos, Pred pred)
{
    while (pos < text.size() && pred(text[pos]))
        ++pos;
    return pos;
}

// `prefixLength` bytes of a fixed prefix at `begin`, then at least `minBody` bytes of `pred`.
template <typename Pred>
std::optional<Match> prefixedToken(std::string_view text, std::size_t begin, std::size_t prefixLength,
                                   std::size_t minBody, Pred pred, SecretKind kind)
{
    if (!startsWord(text, begin))
        return std::nullopt;
    const std::size_t bodyBegin = begin + prefixLength;
    const std::size_t end = runEnd(text, bodyBegin, pred);
    if (end - bodyBegin < minBody)
        return std::nullopt;
    return Match{begin, end, kind};
}

bool hasDigitAndLetter(std::string_view value)
{
    const bool digit = std::any_of(value.begin(), value.end(), isDigit);
    const bool letter = std::any_of(value.begin(), value.end(), [](char c) { return isUpper(c) || isLower(c); });
    return digit && letter;
}

std::optional<Match> atUnderscore(std::string_view text, std::size_t p)
{
    // ghp_, gho_, ghu_, ghs_, ghr_ and github_pat_
    if (p >= 3 && text[p - 3] == 'g' && text[p - 2] == 'h') {
        const char k = text[p - 1];
        if (k == 'p' || k == 'o' || k == 'u' || k == 's' || k == 'r')
            return prefixedToken(text, p - 3, 4, 36, isAlnum, SecretKind::githubToken);
    }
    if (p >= 6 && at(text, p - 6, "github_pat_"))
        return prefixedToken(text, p - 6, 11, 22, [](char c) { return isAlnum(c) || c == '_'; },
                             SecretKind::githubToken);
    if (p >= 3 && at(text, p - 3, "npm_"))
        return prefixedToken(text, p - 3, 4, 36, isAlnum, SecretKind::npmToken);
    if (p >= 2 && (at(text, p - 2, "sk_") || at(text, p - 2, "rk_"))
        && (at(text, p + 1, "live_") || at(text, p + 1, "test_")))
        return prefixedToken(text, p - 2, 8, 16, isAlnum, SecretKind::stripeKey);
    if (p >= 2 && at(text, p - 2, "qo_sk_"))
        return prefixedToken(text, p - 2, 6, 16, isTokenChar, SecretKind::quorralKey);
    return std::nullopt;
}

std::optional<Match> privateKeyBlock(std::string_view text, std::size_t p)
{
    if (!at(text, p, "-----BEGIN ") || (p > 0 && text[p - 1] == '-'))
        return std::nullopt;
    const std::size_t labelBegin = p + 11;
    const std::size_t labelEnd = text.find("-----", labelBegin);
    if (labelEnd == std::string_view::npos || labelEnd - labelBegin > 40)
        return std::nullopt;
    if (!text.substr(labelBegin, labelEnd - labelBegin).ends_with("PRIVATE KEY"))
        return std::nullopt;
    const std::size_t footer = text.find("-----END ", labelEnd + 5);
    if (footer != std::string_view::npos) {
        const std::size_t footerEnd = text.find("-----", footer + 9);
        if (footerEnd != std::string_view::npos && footerEnd - footer < 60)
            return Match{p, footerEnd + 5, SecretKind::privateKey};
    }
    // A block cut short (a truncated message): everything that can belong to its body goes.
    std::size_t end = labelEnd + 5;
    while (end < text.size()) {
        const char c = text[end];
        if (isBase64Char(c) || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            ++end;
        else if (c == '\\' && end + 1 < text.size() && (text[end + 1] == 'n' || text[end + 1] == 'r'))
            end += 2; // line breaks written as escapes inside a JSON string
        else
            break;
    }
    return Match{p, end, SecretKind::privateKey};
}

std::optional<Match> atDash(std::string_view text, std::size_t p)
{
    if (p + 1 < text.size() && text[p + 1] == '-')
        return privateKeyBlock(text, p);
    if (p >= 2 && text[p - 2] == 's' && text[p - 1] == 'k') {
        if (at(text, p + 1, "ant-"))
            return prefixedToken(text, p - 2, 7, 20, isTokenChar, SecretKind::anthropicKey);
        auto match = prefixedToken(text, p - 2, 3, 20, isTokenChar, SecretKind::openaiKey);
        if (match && !hasDigitAndLetter(text.substr(p + 1, match->end - p - 1)))
            return std::nullopt;
        return match;
    }
    if (p >= 5 && at(text, p - 5, "glpat-"))
        return prefixedToken(text, p - 5, 6, 20, isTokenChar, SecretKind::gitlabToken);
    if (p >= 4 && at(text, p - 4, "xox")) {
        const char k = text[p - 1];
        if (k == 'b' || k == 'a' || k == 'p' || k == 'r' || k == 's' || k == 'e') {
            auto match = prefixedToken(text, p - 4, 5, 10, [](char c) { return isAlnum(c) || c == '-'; },
                                       SecretKind::slackToken);
            if (match && !std::any_of(text.begin() + static_cast<std::ptrdiff_t>(p), text.begin() + static_cast<std::ptrdiff_t>(match->end), isDigit))
                return std::nullopt;
            return match;
        }
    }
    if (p >= 4 && at(text, p - 4, "pypi-AgEIcHlwaS5vcmc"))
        return prefixedToken(text, p - 4, 20, 16, isTokenChar, SecretKind::pypiToken);
    return std::nullopt;
}

std::optional<Match> atCapitalI(std::string_view text, std::size_t p)
{
    // AKIA, ASIA, ABIA: an access key id is exactly 20 upper-case letters and digits.
    if (p >= 2 && text[p - 2] == 'A' && (text[p - 1] == 'K' || text[p - 1] == 'S' || text[p - 1] == 'B')
        && p + 1 < text.size() && text[p + 1] == 'A' && startsWord(text, p - 2)) {
        const std::size_t end = runEnd(text, p - 2, isUpperAlnum);
        if (end - (p - 2) == 20 && (end == text.size() || !isTokenChar(text[end])))
            return Match{p - 2, end, SecretKind::awsAccessKeyId};
    }
    // AIza and 35 more.
    if (p >= 1 && text[p - 1] == 'A' && at(text, p, "Iza") && startsWord(text, p - 1)) {
        const std::size_t end = runEnd(text, p - 1, isTokenChar);
        if (end - (p - 1) == 39)
            return Match{p - 1, end, SecretKind::googleApiKey};
    }
    return std::nullopt;
}

std::optional<Match> atCapitalJ(std::string_view text, std::size_t p)
{
    if (p < 2 || text[p - 2] != 'e' || text[p - 1] != 'y')
        return std::nullopt;
    const std::size_t begin = p - 2;
    if (begin > 0 && (isTokenChar(text[begin - 1]) || text[begin - 1] == '.'))
        return std::nullopt;
    // header.payload.signature, each base64url; the payload is a JSON object as well.
    const std::size_t headerEnd = runEnd(text, begin, isTokenChar);
    if (headerEnd - begin < 10 || headerEnd >= text.size() || text[headerEnd] != '.' || !at(text, headerEnd + 1, "eyJ"))
        return std::nullopt;
    const std::size_t payloadEnd = runEnd(text, headerEnd + 1, isTokenChar);
    if (payloadEnd - headerEnd - 1 < 10 || payloadEnd >= text.size() || text[payloadEnd] != '.')
        return std::nullopt;
    const std::size_t signatureEnd = runEnd(text, payloadEnd + 1, isTokenChar);
    if (signatureEnd - payloadEnd - 1 < 10)
        return std::nullopt;
    return Match{begin, signatureEnd, SecretKind::jwt};
}

// scheme://user:password@host: only the password goes.
std::optional<Match> urlPassword(std::string_view text, std::size_t p)
{
    std::size_t schemeBegin = p;
    while (schemeBegin > 0 && p - schemeBegin < 32
           && (isAlnum(text[schemeBegin - 1]) || text[schemeBegin - 1] == '+' || text[schemeBegin - 1] == '.'
               || text[schemeBegin - 1] == '-'))
        --schemeBegin;
    if (p - schemeBegin < 2 || !(isLower(text[schemeBegin]) || isUpper(text[schemeBegin])))
        return std::nullopt;
    const std::size_t userBegin = p + 3;
    std::size_t colon = std::string_view::npos;
    std::size_t pos = userBegin;
    for (; pos < text.size() && pos - userBegin < 256; ++pos) {
        const char c = text[pos];
        if (c == '@')
            break;
        if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<'
            || c == '>' || c == '\\' || c == '`')
            return std::nullopt;
        if (c == ':' && colon == std::string_view::npos)
            colon = pos;
    }
    if (pos >= text.size() || text[pos] != '@' || colon == std::string_view::npos || pos == colon + 1)
        return std::nullopt;
    if (pos + 1 >= text.size() || !isAlnum(text[pos + 1]))
        return std::nullopt;
    if (at(text, colon + 1, "[redacted:"))
        return std::nullopt;
    return Match{colon + 1, pos, SecretKind::urlPassword};
}

std::vector<std::string> nameParts(std::string_view name)
{
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!isAlnum(c)) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        // camelCase: a capital after a small letter starts a part.
        if (isUpper(c) && i > 0 && isLower(name[i - 1]) && !current.empty()) {
            parts.push_back(std::move(current));
            current.clear();
        }
        current += lower(c);
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

bool looksLikeSecretValue(std::string_view value)
{
    if (value.size() < 8 || value.size() > 512)
        return false;
    const char first = value.front();
    // References and placeholders: $TOKEN, ${{ secrets.X }}, <your-key>, {{key}}, %KEY%, [redacted:…]
    if (first == '$' || first == '<' || first == '{' || first == '%' || first == '[' || first == '(')
        return false;
    if (std::all_of(value.begin(), value.end(), isDigit))
        return false;
    if (std::all_of(value.begin(), value.end(), [first](char c) { return c == first; }))
        return false; // ******** or xxxxxxxx
    return true;
}

// Whether the name holds "secret", "token", "passw" or "key" in any case: the cheap test
// before the name is split into its words.
bool mentionsSecretWord(std::string_view name)
{
    static constexpr std::string_view words[] = {"secret", "token", "passw", "key"};
    if (name.size() < 3)
        return false;
    for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
        const char c = lower(name[i]);
        if (c != 's' && c != 't' && c != 'p' && c != 'k')
            continue;
        for (const auto word : words) {
            if (word.front() != c || i + word.size() > name.size())
                continue;
            std::size_t k = 1;
            while (k < word.size() && lower(name[i + k]) == word[k])
                ++k;
            if (k == word.size())
                return true;
        }
    }
    return false;
}

bool isEnvironmentStyle(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return isUpperAlnum(c) || c == '_'; });
}

// The kind of a secret value found under a secret name: its own shape when it has one.
SecretKind namedValueKind(std::string_view name, std::string_view value);

// NAME=value, NAME: value, "name": "value", name := 'value' around the separator at `p`.
std::optional<Match> namedPair(std::string_view text, std::size_t p)
{
    std::size_t after = p + 1;
    if (text[p] == ':' && after < text.size() && text[after] == '=')
        ++after;
    if (text[p] == '=') {
        if (after < text.size() && text[after] == '=')
            return std::nullopt; // ==
        if (p > 0 && (text[p - 1] == '=' || text[p - 1] == '!' || text[p - 1] == '<' || text[p - 1] == '>'
                      || text[p - 1] == ':'))
            return std::nullopt;
    }
    // Cheap tests first, as most separators are in prose and code: a value of at least
    // eight bytes must follow, and the name must hold a secret word.
    {
        std::size_t v = after;
        while (v < text.size() && v - after < 8 && (text[v] == ' ' || text[v] == '\t'))
            ++v;
        const bool quoted = v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '\\');
        if (quoted)
            v += text[v] == '\\' ? 2 : 1;
        if (text.size() - std::min(v, text.size()) < 8)
            return std::nullopt;
        for (std::size_t i = v; i < v + 8; ++i) {
            const char c = text[i];
            if (c == '\n' || c == '"' || c == '\'' || (!quoted && (c == ' ' || c == '\r' || c == '\t')))
                return std::nullopt;
        }
    }
    std::size_t nameEnd = p;
    while (nameEnd > 0 && p - nameEnd < 8 && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t'))
        --nameEnd;
    if (nameEnd > 0 && (text[nameEnd - 1] == '"' || text[nameEnd - 1] == '\'')) {
        --nameEnd;
        if (nameEnd > 0 && text[nameEnd - 1] == '\\')
            --nameEnd;
    }
    std::size_t nameBegin = nameEnd;
    while (nameBegin > 0 && nameEnd - nameBegin < 80
           && (isTokenChar(text[nameBegin - 1]) || text[nameBegin - 1] == '.'))
        --nameBegin;
    const std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
    if (!mentionsSecretWord(name))
        return std::nullopt;

    std::size_t valueBegin = after;
    while (valueBegin < text.size() && valueBegin - after < 8 && (text[valueBegin] == ' ' || text[valueBegin] == '\t'))
        ++valueBegin;
    if (valueBegin >= text.size())
        return std::nullopt;
    std::string_view quote;
    if (text[valueBegin] == '"' || text[valueBegin] == '\'')
        quote = text.substr(valueBegin, 1);
    else if (at(text, valueBegin, "\\\""))
        quote = "\\\"";
    std::size_t valueEnd;
    if (!quote.empty()) {
        valueBegin += quote.size();
        valueEnd = valueBegin;
        while (valueEnd < text.size() && valueEnd - valueBegin <= 512 && text[valueEnd] != '\n') {
            if (quote.size() == 1 && text[valueEnd] == '\\') {
                valueEnd += 2;
                continue;
            }
            if (at(text, valueEnd, quote))
                break;
            ++valueEnd;
        }
        if (valueEnd >= text.size() || !at(text, valueEnd, quote))
            return std::nullopt;
    } else {
        valueEnd = runEnd(text, valueBegin, [](char c) {
            return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' || c == ';'
                     || c == ')' || c == ']' || c == '}' || c == '<' || c == '>' || c == '\\' || c == '`'
                     || c == '(');
        });
    }
    const std::string_view value = text.substr(valueBegin, valueEnd - valueBegin);
    if (!looksLikeSecretValue(value))
        return std::nullopt;

    if (!isSecretName(name))
        return std::nullopt;

    if (quote.empty()) {
        // Unquoted values in code are mostly expressions: get_token(), self.password, os.environ[…].
        if (valueEnd < text.size() && (text[valueEnd] == '(' || text[valueEnd] == '['))
            return std::nullopt;
        const bool dotted = value.find('.') != std::string_view::npos
            && std::all_of(value.begin(), value.end(), [](char c) { return isAlnum(c) || c == '_' || c == '.'; });
        if (dotted && !std::any_of(value.begin(), value.end(), isDigit))
            return std::nullopt;
        if (!isEnvironmentStyle(name) && !std::any_of(value.begin(), value.end(), isDigit))
            return std::nullopt;
    }
    return Match{valueBegin, valueEnd, namedValueKind(name, value)};
}

std::optional<Match> matchAt(std::string_view text, std::size_t p)
{
    switch (text[p]) {
    case '_': return atUnderscore(text, p);
    case '-': return atDash(text, p);
    case 'I': return atCapitalI(text, p);
    case 'J': return atCapitalJ(text, p);
    case ':':
        if (at(text, p, "://"))
            return urlPassword(text, p);
        return namedPair(text, p);
    case '=': return namedPair(text, p);
    default: return std::nullopt;
    }
}

// Finds the secrets of `text` left to right; `onMatch` receives each one that starts after the previous.
template <typename F>
void forEachSecret(std::string_view text, F &&onMatch)
{
    std::size_t done = 0;
    forEachAnchor(text, 0, [&](std::size_t pos) {
        const auto match = matchAt(text, pos);
        if (!match || match->begin < done)
            return pos + 1;
        onMatch(*match);
        done = match->end;
        return std::max(pos + 1, match->end);
    });
}

SecretKind namedValueKind(std::string_view name, std::string_view value)
{
    std::optional<SecretKind> kind;
    forEachSecret(value, [&](const Match &match) {
        if (match.begin == 0 && match.end == value.size())
            kind = match.kind;
    });
    if (kind)
        return *kind;
    const auto parts = nameParts(name);
    const bool aws = std::find(parts.begin(), parts.end(), "aws") != parts.end();
    if (aws && value.size() == 40 && std::all_of(value.begin(), value.end(), isBase64Char))
        return SecretKind::awsSecretKey;
    return SecretKind::namedSecret;
}

void appendReplacement(std::string &out, SecretKind kind)
{
    out += "[redacted:";
    out += secretKindName(kind);
    out += ']';
}

// Applies redactSecrets to every string of a JSON value; secret-named members lose their value.
bool redactJsonValue(nlohmann::ordered_json &value, RedactionCounts &counts)
{
    bool changed = false;
    if (value.is_object()) {
        for (auto &[key, member] : value.items()) {
            if (member.is_string() && isSecretName(key)) {
                const auto &text = member.get_ref<const std::string &>();
                if (looksLikeSecretValue(text)) {
                    const SecretKind kind = namedValueKind(key, text);
                    std::string replacement;
                    appendReplacement(replacement, kind);
                    member = replacement;
                    ++counts[kind];
                    changed = true;
                    continue;
                }
            }
            changed = redactJsonValue(member, counts) || changed;
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            changed = redactJsonValue(element, counts) || changed;
    } else if (value.is_string()) {
        const auto found = redactSecretsIn(value.get_ref<std::string &>());
        if (found.total() > 0) {
            counts += found;
            changed = true;
        }
    }
    return changed;
}

} // namespace

std::string_view secretKindName(SecretKind kind)
{
    switch (kind) {
    case SecretKind::privateKey: return "private-key";
    case SecretKind::awsAccessKeyId: return "aws-access-key-id";
    case SecretKind::awsSecretKey: return "aws-secret-key";
    case SecretKind::githubToken: return "github-token";
    case SecretKind::gitlabToken: return "gitlab-token";
    case SecretKind::slackToken: return "slack-token";
    case SecretKind::stripeKey: return "stripe-key";
    case SecretKind::googleApiKey: return "google-api-key";
    case SecretKind::openaiKey: return "openai-key";
    case SecretKind::anthropicKey: return "anthropic-key";
    case SecretKind::npmToken: return "npm-token";
    case SecretKind::pypiToken: return "pypi-token";
    case SecretKind::quorralKey: return "quorral-key";
    case SecretKind::jwt: return "jwt";
    case SecretKind::urlPassword: return "url-password";
    case SecretKind::namedSecret: return "secret";
    }
    return "secret";
}

std::int64_t RedactionCounts::total() const
{
    std::int64_t sum = 0;
    for (const auto count : byKind)
        sum += count;
    return sum;
}

RedactionCounts &RedactionCounts::operator+=(const RedactionCounts &other)
{
    for (std::size_t i = 0; i < secretKindCount; ++i)
        byKind[i] += other.byKind[i];
    return *this;
}

bool isSecretName(std::string_view name)
{
    const auto parts = nameParts(name);
    if (parts.empty())
        return false;
    bool secret = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto &part = parts[i];
        if (part == "secret" || part == "token" || part == "password" || part == "passwd" || part == "apikey"
            || part == "privatekey")
            secret = true;
        if (part == "key" && i > 0 && (parts[i - 1] == "api" || parts[i - 1] == "private"))
            secret = true;
    }
    if (!secret)
        return false;
    // Names about a secret rather than holding one: token_url, password_file, token_count…
    static constexpr std::string_view about[] = {
        "url",   "uri",   "endpoint", "file",   "path", "dir",   "type", "count", "limit",  "length", "len",
        "size",  "name",  "kind",     "expiry", "expires", "ttl", "mode", "format", "header", "field", "env",
        "id",    "ids",   "prompt",   "label",  "hint", "policy", "required", "enabled", "min", "max", "at"};
    const auto &last = parts.back();
    return std::find(std::begin(about), std::end(about), last) == std::end(about);
}

RedactionCounts redactSecretsIn(std::string &text)
{
    RedactionCounts counts;
    std::string redacted;
    std::size_t copied = 0;
    const std::string_view view = text;
    forEachSecret(view, [&](const Match &match) {
        if (copied == 0)
            redacted.reserve(view.size());
        redacted.append(view.substr(copied, match.begin - copied));
        appendReplacement(redacted, match.kind);
        ++counts[match.kind];
        copied = match.end;
    });
    if (counts.total() > 0) {
        redacted.append(view.substr(copied));
        text = std::move(redacted);
    }
    return counts;
}

RedactionResult redactSecrets(std::string_view text)
{
    RedactionResult result{std::string(text), {}};
    result.counts = redactSecretsIn(result.text);
    return result;
}

RedactionCounts redactJsonSecretsIn(std::string &json)
{
    auto result = redactJsonSecrets(json);
    if (result.counts.total() > 0)
        json = std::move(result.text);
    return result.counts;
}

RedactionResult redactJsonSecrets(std::string_view json)
{
    auto document = nlohmann::ordered_json::parse(json, nullptr, false);
    if (document.is_discarded())
        return redactSecrets(json);
    RedactionResult result;
    if (!redactJsonValue(document, result.counts)) {
        result.text = std::string(json);
        return result;
    }
    result.text = document.dump(2) + (json.ends_with('\n') ? "\n" : "");
    return result;
}

} // namespace quorral::privacy
