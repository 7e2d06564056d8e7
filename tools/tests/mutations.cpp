/*
 * Applies exactly one random kind of damage to a ledger's text, chosen by pick(10) from the
 * caller's generator. The text is first split into lines at each line feed. Byte-level cases (0 to
 * 3 and the default) edit `text` in place. Line-level cases (4 to 8) edit `lines` and then rebuild
 * `text` with join, so their result carries join's line endings.
 */
#include "mutations.h"

#include <algorithm>
#include <iterator>

namespace ledger::cli::testing {

void mutate(std::string& text, std::mt19937_64& random, const Lines& other_chain) {
  // Draws a number in [0, n) from the shared generator; n must be above zero.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Fragments for case 2: line breaks, whitespace, JSON punctuation, a digit, a backslash and
  // single and multi-byte non-ASCII sequences.
  static const char* const kInserts[] = {"\n",   "\r",   "\r\n", " ",       "\xE3\x80\x80",
                                         "\xC3", "\xFF", "{",    "}",       "\"",
                                         ",",    "0",    "\\",   "\xC3\xA9"};
  Lines lines;
  for (std::size_t at = 0; at < text.size();) {
    // A missing line feed gives npos, clamped to the text's size, so the last piece runs to the
    // end; a trailing line feed adds no empty last line ("a\n" gives just "a").
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::size_t n = lines.size();
  switch (pick(10)) {
    case 0:
      if (!text.empty()) text[pick(text.size())] = static_cast<char>(random());
      break;
    case 1:
      // Cuts 1 to 40 bytes; erase clamps the count at the string's end.
      if (!text.empty()) text.erase(pick(text.size()), 1 + pick(40));
      break;
    case 2:
      // The position may equal the size, so the fragment can also be appended.
      text.insert(pick(text.size() + 1), kInserts[pick(std::size(kInserts))]);
      break;
    case 3:
      // Truncates to any length from 0 up to the full size.
      text.resize(pick(text.size() + 1));
      break;
    case 4:
      if (n > 0) {
        const auto i = pick(n);
        // Inserts a copy of line i at i, so the line appears twice in a row.
        lines.insert(lines.begin() + static_cast<long>(i), lines[i]);
        text = join(lines);
      }
      break;
    case 5:
      if (n > 0) {
        lines.erase(lines.begin() + static_cast<long>(pick(n)));
        text = join(lines);
      }
      break;
    case 6:
      if (n > 1) {
        // The two picks may coincide, leaving the order unchanged.
        std::swap(lines[pick(n)], lines[pick(n)]);
        text = join(lines);
      }
      break;
    case 7:
      if (n > 0) {
        // A blank line of 0, 1 or 2 spaces.
        lines.insert(lines.begin() + static_cast<long>(pick(n)), std::string(pick(3), ' '));
        text = join(lines);
      }
      break;
    case 8:
      if (n > 0) {
        lines[pick(n)] = other_chain[pick(other_chain.size())];
        text = join(lines);
      }
      break;
    default: {  // one hexadecimal digit of a hash
      // Looks for a hex digit from a random start; if none follows, the text stays as it is.
      const std::size_t at = text.find_first_of("0123456789abcdef", pick(text.size() + 1));
      // Toggles between 'a' and 'b' so the digit always differs: 'a' becomes 'b', every other
      // digit becomes 'a'.
      if (at != std::string::npos) text[at] = text[at] == 'a' ? 'b' : 'a';
    }
  }
}

}  // namespace ledger::cli::testing
