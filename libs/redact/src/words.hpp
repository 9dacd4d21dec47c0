#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/redact/line.hpp"

// A pasted line read as words between separators, each known not to be secret or not. Only the server and
// the port the reader of the line took, a key's name and the program's own value of a key that names no
// secret are known; every other word (user names, passwords, keys, notes, words of any kind) is not, whatever
// its letters. One pass over the line: the work and the memory grow with its length alone.
namespace kavrel::redact::detail {

// Where a word stands in the line. A line of one-letter words holds a word every two bytes: what is kept of
// each is its place alone, what is known of it beside in bits, so that the words of a line hold at most
// four bytes for each of its bytes.
struct Word {
    std::uint32_t b = 0, e = 0;
};

struct Words {
    std::string_view line;
    std::size_t body_begin = 0;  // after the signs that open the line (quotes, brackets, a list mark)
    std::size_t body_end = 0;    // before the signs that close it
    std::vector<Word> words;
    // Of each word: whether it is known not to be secret, and whether it is masked with the next as one
    // (both belong to one secret value: "password: my secret words").
    std::vector<bool> known, joined_to_next;
    // The port's word, known up to where its port ends: a port with a query or a path after it ("1?x").
    std::size_t port_word = std::string_view::npos, port_end = 0;
    // The last word of each secret value, in the line's order, and where the value ends: the signs up to
    // there masked with it.
    std::vector<std::pair<std::size_t, std::size_t>> value_ends;
    // The sign between the fields of the line: the one between its server and its port, else ':'. Two
    // masked words kept apart by it stay apart; by any other sign they are one mask.
    char separator = ':';
    // Whether the given server and port stand as words, and so are known.
    bool server_known = false, port_known = false;
};

// The longest line read as words: a word's place is kept in 32 bits.
inline constexpr std::size_t kLongestWordsLine = 0xffff'ffffu;

// The word as keys are compared: ASCII lower case, "-" and "_" left out.
std::string key_name(std::string_view word);

// Whether a byte separates words.
bool separator_char(char c);

// The words of the line up to `end`. cut: the line goes on past `end`, so its last word may be part of
// a longer one and is never known. server, port: where the reader of the line took them (a server in
// brackets is the word with its brackets). keyed: the line is one of a keyed document its reader read as
// such, which vouches for the one-word values of the keys that name no secret (a name, a type, a port).
Words read_words(std::string_view line, std::size_t end, bool cut, Span server = {}, Span port = {},
                 bool keyed = false);

// The text line[b, e) shows: known words as they stand, every other word (with the signs between words of
// one secret) as "***", the signs between words as they stand where they are plain separators. mask_after:
// the text it is part of goes on with a mask.
std::string render(const Words& words, std::size_t b, std::size_t e, bool mask_after = false);

// Whether a word is, or holds, a UUID or a long run of a key's letters (Base64 or hex with letters and
// digits): never known, whatever it stands for.
bool key_like(std::string_view word);

// Where the signs that close a text begin: the ones that close those it was opened with (`opened`, quotes
// and brackets in the order they stand), after one "," or ";" that ends a list's item. Nothing closes a text
// that opened with none.
std::size_t closing_start(std::string_view text, std::string_view opened);

}  // namespace kavrel::redact::detail
