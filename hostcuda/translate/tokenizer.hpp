// SPDX-License-Identifier: Apache-2.0
#pragma once
/// The C++17 lexical grammar, as the translator needs it: a source text becomes a sequence
/// of tokens that together cover every byte of it, so that the output can be rebuilt from
/// the tokens with only the rewritten ones changed.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace hostcuda::translate {

/// What a token is. Whitespace, comments and directives (line markers, `#pragma` lines)
/// are kept as tokens so that nothing of the input is lost.
enum class token_kind {
  whitespace,  ///< spaces, tabs, newlines and line continuations
  comment,     ///< `// ...` or `/* ... */`
  directive,   ///< a line that starts with `#`: line markers, pragmas
  identifier,  ///< identifiers and keywords
  number,      ///< a pp-number (user-defined suffixes included)
  character,   ///< a character literal with its prefix and suffix
  string,      ///< a string literal, raw or not, with its prefix and suffix
  punctuator,  ///< operators and punctuators, digraphs included
  other,       ///< a byte that starts no token (`@`, a stray backslash)
};

/// One token: its bytes in the source and its spelling, which is the same bytes with
/// line continuations removed and digraphs written as the punctuator they stand for.
struct token {
  token_kind kind;
  std::size_t begin, end;  ///< byte offsets in the source
  std::string_view spelling;

  /// True for the tokens a parser looks at (not whitespace, comments or directives).
  bool significant() const {
    return kind != token_kind::whitespace && kind != token_kind::comment && kind != token_kind::directive;
  }
  bool is(std::string_view s) const { return (kind == token_kind::punctuator || kind == token_kind::identifier) && spelling == s; }
};

/// The tokens of a text; `spellings` owns the spellings that differ from the bytes.
struct token_list {
  std::vector<token> tokens;
  std::deque<std::string> spellings;
};

/// Splits `source` into tokens. Never fails: text that is not valid C++ (an unterminated
/// literal, say) becomes tokens that the compiler will diagnose.
token_list tokenize(std::string_view source);

}  // namespace hostcuda::translate
