// clrmamepro text DATs: blocks of "key value" pairs in parentheses,
//
//   clrmamepro ( name "Set" description "..." version 20240101 )
//   game ( name "Game (USA)" description "..."
//          rom ( name "Game (USA).sfc" size 1048576 crc 1a2b3c4d sha1 ... flags verified ) )
//
// read in one pass over the bytes, without recursion: blocks the index does
// not need are skipped by counting parentheses, so no nesting can exhaust
// the stack. A value is a word or a "quoted string" (which ends on its line).
#include <cstring>
#include <string_view>

#include "jobs/dat_reader.h"

namespace {

// The kinds of token next_token gives: kEnd once the bytes run out, and kBad for input it cannot
// read, whose text then holds the message rather than input.
enum class TokenKind : std::uint8_t { kEnd, kOpen, kClose, kWord, kString, kBad };

// Each token's text is a view into the DAT's bytes, never a copy, so a token is usable only while
// those bytes live; `line` is the line the token starts on, taken after leading space is skipped.
struct Token {
    TokenKind kind = TokenKind::kEnd;
    std::string_view text;
    std::uint64_t line = 0;
};

// `at` walks from the first byte towards `end`; `line` starts at 1 and grows by one for each '\n'
// the lexer passes.
struct Lexer {
    const char* at;
    const char* end;
    std::uint64_t line = 1;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Skips space, counting newlines, then reads one token: a parenthesis, a quoted string or a bare
// word.
Token next_token(Lexer& lexer) {
    while (lexer.at != lexer.end && is_space(*lexer.at)) {
        if (*lexer.at == '\n')
            ++lexer.line;
        ++lexer.at;
    }
    Token token;
    token.line = lexer.line;
    if (lexer.at == lexer.end)
        return token;
    const char c = *lexer.at;
    if (c == '(' || c == ')') {
        token.kind = c == '(' ? TokenKind::kOpen : TokenKind::kClose;
        token.text = std::string_view(lexer.at, 1);
        ++lexer.at;
        return token;
    }
    // The quoted string's text excludes both quotes; the search stops at a '\n', so a string can
    // never span two lines.
    if (c == '"') {
        const char* start = lexer.at + 1;
        const char* close = start;
        while (close != lexer.end && *close != '"' && *close != '\n') ++close;
        // Ran out of bytes or hit a newline first; the lexer stays on the opening quote, and every
        // caller stops reading once it gets kBad.
        if (close == lexer.end || *close != '"') {
            token.kind = TokenKind::kBad;
            token.text = "a quoted string that does not end on its line";
            return token;
        }
        token.kind = TokenKind::kString;
        token.text = std::string_view(start, static_cast<std::size_t>(close - start));
        lexer.at = close + 1;
        return token;
    }
    // A word runs up to space, a parenthesis or a quote, so `crc"x"` reads as the word "crc" and
    // then the string "x"; it is never empty, since `c` is none of those characters.
    const char* start = lexer.at;
    while (lexer.at != lexer.end && !is_space(*lexer.at) && *lexer.at != '(' && *lexer.at != ')' &&
           *lexer.at != '"')
        ++lexer.at;
    token.kind = TokenKind::kWord;
    token.text = std::string_view(start, static_cast<std::size_t>(lexer.at - start));
    return token;
}

bool is_value(const Token& token) {
    return token.kind == TokenKind::kWord || token.kind == TokenKind::kString;
}

// Keys longer than 40 characters are cut for messages: a 50-character key shows as its first 40,
// then "...", inside quotes.
std::string shown_key(std::string_view key) {
    // Appended piece by piece: g++ 12 sees a false overlap in "a" + b + c.
    std::string shown = "'";
    shown.append(key.substr(0, 40));
    shown += key.size() > 40 ? "...'" : "'";
    return shown;
}

// Reads to the ')' that closes a block whose '(' was just read.
bool skip_block(Lexer& lexer, std::uint64_t opened_at, DatProblem* problem) {
    // `depth` counts open blocks, starting at 1 for the '(' already read; words and strings are
    // ignored. For "a ( b ) )": '(' gives 2, ')' gives 1, ')' gives 0 and returns.
    std::uint64_t depth = 1;
    while (depth > 0) {
        const Token token = next_token(lexer);
        switch (token.kind) {
            case TokenKind::kOpen:
                ++depth;
                break;
            case TokenKind::kClose:
                --depth;
                break;
            case TokenKind::kEnd:
                // The error points at the line where the unclosed block opened, not at the end of
                // the file.
                return dat_fail(problem, opened_at,
                                "a block opened here never closes: the DAT is cut short");
            case TokenKind::kBad:
                return dat_fail(problem, token.line, std::string(token.text));
            default:
                break;
        }
    }
    return true;
}

// The "key value" pairs of a block whose '(' was just read, up to its ')'.
// `take` gets each pair (true: the value was used or may be ignored);
// `block` gets each key whose value is a block, with the lexer after its
// '(' (it must read or skip to the block's ')').
template <typename Take, typename Block>
bool read_pairs(Lexer& lexer, std::uint64_t opened_at, DatProblem* problem, Take take,
                Block block) {
    // Reads pairs until the block's ')'. A key must be a word; its value is a word or string
    // (given to `take`) or a '(' (given to `block`); a ')' or the end of input right after a key
    // means the key has no value.
    for (;;) {
        const Token key = next_token(lexer);
        switch (key.kind) {
            case TokenKind::kClose:
                return true;
            case TokenKind::kEnd:
                return dat_fail(problem, opened_at,
                                "a block opened here never closes: the DAT is cut short");
            case TokenKind::kBad:
                return dat_fail(problem, key.line, std::string(key.text));
            case TokenKind::kWord:
                break;
            // A string or a '(' where a key belongs.
            default:
                return dat_fail(problem, key.line,
                                "a value where a key was expected (" + shown_key(key.text) + ")");
        }
        const Token value = next_token(lexer);
        if (value.kind == TokenKind::kOpen) {
            if (!block(key, value.line))
                return false;
        } else if (is_value(value)) {
            take(key.text, value.text);
        } else if (value.kind == TokenKind::kBad) {
            return dat_fail(problem, value.line, std::string(value.text));
        } else {
            return dat_fail(problem, key.line, "the key " + shown_key(key.text) + " has no value");
        }
    }
}

// A game's roms are held here until its whole block is read, because the game's name may come
// after its rom blocks; `line` is the line of the rom's "rom" key.
struct PendingRom {
    DatRomFields fields;
    std::uint64_t line;
};

}  // namespace

bool dat_read_clrmamepro(DatIndex& index, const std::vector<std::uint8_t>& bytes,
                         const std::string& fallback_name, DatProblem* problem,
                         std::size_t memory_budget) {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    Lexer lexer{text, text + bytes.size()};
    DatEntries entries = dat_entries_begin(index, memory_budget);
    DatInfo info;
    bool header_read = false;
    std::vector<PendingRom> roms;
    // Once dat_entries_begin has run, every return goes through give_up or the final
    // dat_entries_end.
    const auto give_up = [&] { return dat_entries_end(entries, false, {}, ""); };
    for (;;) {
        const Token name = next_token(lexer);
        if (name.kind == TokenKind::kEnd)
            break;
        if (name.kind != TokenKind::kWord) {
            dat_fail(problem, name.line,
                     name.kind == TokenKind::kBad
                         ? std::string(name.text)
                         : "a block name (clrmamepro, game, ...) was expected here");
            return give_up();
        }
        // Each top-level item must be a word followed by '('.
        const Token open = next_token(lexer);
        if (open.kind != TokenKind::kOpen) {
            dat_fail(problem, name.line, "the block " + shown_key(name.text) + " has no '('");
            return give_up();
        }
        // Blocks nested inside the header or inside a rom are skipped whole.
        const auto skip = [&](const Token&, std::uint64_t at) {
            return skip_block(lexer, at, problem);
        };
        // Only the first clrmamepro block is read; any later one falls to the final branch and is
        // skipped.
        if (name.text == "clrmamepro" && !header_read) {
            header_read = true;
            const auto take = [&](std::string_view key, std::string_view value) {
                std::string* slot = key == "name"      ? &info.name
                                    : key == "version" ? &info.version
                                    : key == "date"    ? &info.date
                                    : key == "header"  ? &info.header
                                                       : nullptr;
                // The first non-empty value of a key wins; an empty value leaves the slot open to
                // a later one.
                if (slot != nullptr && slot->empty())
                    *slot = value;
            };
            if (!read_pairs(lexer, open.line, problem, take, skip))
                return give_up();
        } else if (name.text == "game" || name.text == "machine" || name.text == "resource") {
            // `game` views the bytes too; `roms` is cleared and reused for every game.
            std::string_view game;
            bool named = false;
            roms.clear();
            const auto take = [&](std::string_view key, std::string_view value) {
                if (key == "name" && !named) {
                    game = value;
                    named = true;
                }
            };
            const auto block = [&](const Token& key, std::uint64_t at) {
                // Only nested "rom" blocks are read; any other nested block is skipped.
                if (key.text != "rom")
                    return skip_block(lexer, at, problem);
                PendingRom rom{DatRomFields{}, key.line};
                const auto field = [&rom](std::string_view k, std::string_view v) {
                    std::string_view* slot = k == "name"                     ? &rom.fields.name
                                             : k == "size"                   ? &rom.fields.size
                                             : k == "crc"                    ? &rom.fields.crc
                                             : k == "md5"                    ? &rom.fields.md5
                                             : k == "sha1"                   ? &rom.fields.sha1
                                             : k == "sha256"                 ? &rom.fields.sha256
                                             : k == "flags" || k == "status" ? &rom.fields.status
                                                                             : nullptr;
                    // A default string_view has null data, so null means never set; a repeated key
                    // keeps its first value, even an empty quoted "", whose view still points into
                    // the bytes.
                    if (slot != nullptr && slot->data() == nullptr)
                        *slot = v;
                };
                if (!read_pairs(lexer, at, problem, field, skip))
                    return false;
                roms.push_back(rom);
                return true;
            };
            if (!read_pairs(lexer, open.line, problem, take, block))
                return give_up();
            // A game block with no name key, or whose name is empty, ends the read.
            if (!named || game.empty()) {
                dat_fail(problem, name.line, "a " + std::string(name.text) + " ( ) without a name");
                return give_up();
            }
            // The game is announced before its roms, which then go in the order they appeared.
            dat_entries_game(entries);
            for (const PendingRom& rom : roms) {
                if (!dat_entries_rom(entries, game, rom.fields, "rom ( )", rom.line, problem))
                    return give_up();
            }
            // Checked once per game, after all of that game's roms are handed over.
            if (!dat_entries_fit(entries, problem))
                return give_up();
        } else if (!skip_block(lexer, open.line, problem)) {
            return give_up();
        }
    }
    // Reached only at the end of the bytes with every block closed; the header info and
    // fallback_name go with the entries.
    return dat_entries_end(entries, true, std::move(info), fallback_name);
}
