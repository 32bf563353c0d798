// SPDX-License-Identifier: Apache-2.0
#include "tokenizer.hpp"

#include <array>

namespace hostcuda::translate {
namespace {

/// The punctuators of C++17, longest first within each length, with the one a digraph
/// stands for. `<=>` is not among them: C++17 reads it as `<=` `>`.
struct punctuator {
  std::string_view text, spelling;
};
constexpr std::array<punctuator, 4> four{{{"%:%:", "##"}, {"", ""}, {"", ""}, {"", ""}}};
constexpr std::array<punctuator, 7> three{{{"...", "..."}, {"->*", "->*"}, {"<<=", "<<="}, {">>=", ">>="},
                                           {"", ""}, {"", ""}, {"", ""}}};
constexpr std::array<punctuator, 26> two{{
    {"<:", "["}, {":>", "]"}, {"<%", "{"}, {"%>", "}"}, {"%:", "#"}, {"::", "::"}, {".*", ".*"},
    {"->", "->"}, {"+=", "+="}, {"-=", "-="}, {"*=", "*="}, {"/=", "/="}, {"%=", "%="}, {"^=", "^="},
    {"&=", "&="}, {"|=", "|="}, {"==", "=="}, {"!=", "!="}, {"<=", "<="}, {">=", ">="}, {"&&", "&&"},
    {"||", "||"}, {"<<", "<<"}, {">>", ">>"}, {"++", "++"}, {"--", "--"},
}};
constexpr std::string_view one = "{}[]()#;:?.~!+-*/%^&|=<>,";

bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\n'; }

/// Reads a source through its line continuations (phase 2 of translation): positions are
/// byte offsets, and every read skips the backslash-newlines in front of it.
class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  /// The position of the first byte at or after `p` that is not part of a continuation
  /// (a backslash, optional blanks, then a newline, as GCC accepts it).
  std::size_t skip(std::size_t p) const {
    while (p < s_.size() && s_[p] == '\\') {
      std::size_t q = p + 1;
      while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
      if (q < s_.size() && s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n') ++q;
      if (q >= s_.size() || s_[q] != '\n') break;
      p = q + 1;
    }
    return p;
  }
  /// The logical character at `p` (after continuations), or 0 at the end.
  char at(std::size_t p) const {
    p = skip(p);
    return p < s_.size() ? s_[p] : '\0';
  }
  /// The position just after the logical character at `p`.
  std::size_t next(std::size_t p) const { return skip(p) + 1; }
  /// The logical character `k` characters after the one at `p`.
  char ahead(std::size_t p, int k) const {
    for (; k > 0; --k) p = next(p);
    return at(p);
  }
  bool done(std::size_t p) const { return skip(p) >= s_.size(); }
  std::string_view text() const { return s_; }

 private:
  std::string_view s_;
};

class lexer {
 public:
  explicit lexer(std::string_view s) : r_(s) {}

  token_list run() {
    const std::string_view s = r_.text();
    out_.tokens.reserve(s.size() / 3);
    std::size_t p = 0;
    while (p < s.size()) {
      const std::size_t q = r_.skip(p);
      if (q != p) {  // a continuation between tokens is whitespace
        add(token_kind::whitespace, p, q);
        p = q;
        continue;
      }
      p = lex_one(p);
    }
    return std::move(out_);
  }

 private:
  std::size_t lex_one(std::size_t p) {
    const std::string_view s = r_.text();
    const char c = s[p];
    if (is_space(c)) {
      std::size_t q = p;
      while (q < s.size()) {
        const std::size_t k = r_.skip(q);
        if (k >= s.size() || !is_space(s[k])) break;  // a continuation left over is a token of its own
        if (s[k] == '\n') line_start_ = true;
        q = k + 1;
      }
      add(token_kind::whitespace, p, q);
      return q;
    }
    if (c == '/' && r_.ahead(p, 1) == '/') return lex_line_comment(p);
    if (c == '/' && r_.ahead(p, 1) == '*') return lex_block_comment(p);
    if (line_start_ && (c == '#' || (c == '%' && r_.ahead(p, 1) == ':'))) return lex_directive(p);
    line_start_ = false;
    if (is_ident_start(static_cast<unsigned char>(c)) || (c == '\\' && (r_.ahead(p, 1) == 'u' || r_.ahead(p, 1) == 'U')))
      return lex_identifier_or_literal(p);
    if (is_digit(static_cast<unsigned char>(c)) || (c == '.' && is_digit(static_cast<unsigned char>(r_.ahead(p, 1)))))
      return lex_number(p);
    if (c == '\'' || c == '"') return lex_quoted(p, p);
    return lex_punctuator(p);
  }

  std::size_t lex_line_comment(std::size_t p) {
    const std::string_view s = r_.text();
    std::size_t q = p;
    while (true) {
      q = r_.skip(q);
      if (q >= s.size() || s[q] == '\n') break;
      ++q;
    }
    add(token_kind::comment, p, q);
    return q;
  }

  std::size_t lex_block_comment(std::size_t p) {
    const std::string_view s = r_.text();
    std::size_t q = r_.next(r_.next(p));
    while (!r_.done(q) && !(r_.at(q) == '*' && r_.ahead(q, 1) == '/')) q = r_.next(q);
    q = r_.done(q) ? s.size() : r_.next(r_.next(q));
    add(token_kind::comment, p, q);
    return q;
  }

  /// A directive runs to the end of its logical line; a block comment in it may span lines.
  std::size_t lex_directive(std::size_t p) {
    const std::string_view s = r_.text();
    std::size_t q = p;
    while (true) {
      q = r_.skip(q);
      if (q >= s.size() || s[q] == '\n') break;
      if (s[q] == '/' && r_.ahead(q, 1) == '*') {
        while (!r_.done(q) && !(r_.at(q) == '*' && r_.ahead(q, 1) == '/')) q = r_.next(q);
        q = r_.done(q) ? s.size() : r_.next(r_.next(q));
        continue;
      }
      ++q;
    }
    add(token_kind::directive, p, q);
    return q;
  }

  /// Reads one identifier character at `p` (a universal character name counts as one);
  /// returns the position after it, or `p` when there is none.
  std::size_t ident_char(std::size_t p) const {
    const char c = r_.at(p);
    if (is_ident_char(static_cast<unsigned char>(c))) return r_.next(p);
    if (c == '\\') {
      const char u = r_.ahead(p, 1);
      const int digits = u == 'u' ? 4 : u == 'U' ? 8 : 0;
      if (digits == 0) return p;
      std::size_t q = r_.next(r_.next(p));
      for (int k = 0; k < digits; ++k, q = r_.next(q)) {
        const char h = r_.at(q);
        if (!(is_digit(static_cast<unsigned char>(h)) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return p;
      }
      return q;
    }
    return p;
  }

  std::size_t identifier_end(std::size_t p) const {
    for (std::size_t q; (q = ident_char(p)) != p;) p = q;
    return p;
  }

  std::size_t lex_identifier_or_literal(std::size_t p) {
    const std::size_t q = identifier_end(p);
    if (q == p) return lex_punctuator(p);  // a backslash that starts no character name
    const std::string_view bytes = r_.text().substr(p, q - p);
    std::string joined;
    if (bytes.find('\\') != std::string_view::npos) joined = logical(p, q);
    const std::string_view spelling = joined.empty() ? bytes : joined;
    const char next = r_.at(q);
    const bool encoding = spelling == "u8" || spelling == "u" || spelling == "U" || spelling == "L";
    const bool raw = spelling == "R" || spelling == "u8R" || spelling == "uR" || spelling == "UR" || spelling == "LR";
    if (encoding && (next == '"' || next == '\'')) return lex_quoted(p, r_.skip(q));
    if (raw && next == '"') {
      if (std::size_t end = lex_raw(r_.skip(q)); end != 0) {
        add(token_kind::string, p, end);
        return end;
      }
    }
    add(token_kind::identifier, p, q, spelling);
    return q;
  }

  /// A raw string's body from its opening quote at `quote` (no continuations apply inside
  /// it); returns the end of the literal with its suffix, or 0 when the delimiter is invalid.
  std::size_t lex_raw(std::size_t quote) const {
    const std::string_view s = r_.text();
    std::size_t d = quote + 1;
    while (d < s.size() && d - quote - 1 <= 16 && s[d] != '(') {
      const char c = s[d];
      if (c == ' ' || c == ')' || c == '\\' || c == '\t' || c == '\v' || c == '\f' || c == '\n') return 0;
      ++d;
    }
    if (d >= s.size() || s[d] != '(' || d - quote - 1 > 16) return 0;
    const std::string closing = ")" + std::string(s.substr(quote + 1, d - quote - 1)) + "\"";
    const std::size_t close = s.find(closing, d + 1);
    if (close == std::string_view::npos) return 0;
    return identifier_end(close + closing.size());
  }

  /// A character or string literal whose quote is at `quote` (its prefix starts at `p`);
  /// an unterminated one ends at the end of its line, as the preprocessor leaves it.
  std::size_t lex_quoted(std::size_t p, std::size_t quote) {
    const std::string_view s = r_.text();
    const char delim = s[quote];
    std::size_t q = quote + 1;
    bool closed = false;
    while (true) {
      q = r_.skip(q);
      if (q >= s.size() || s[q] == '\n') break;
      if (s[q] == delim) {
        closed = true;
        ++q;
        break;
      }
      if (s[q] == '\\') {
        q = r_.next(q);
        if (r_.done(q) || r_.at(q) == '\n') {
          q = r_.skip(q);
          break;
        }
      }
      q = r_.next(q);
    }
    if (closed) q = identifier_end(q);
    add(closed ? (delim == '"' ? token_kind::string : token_kind::character) : token_kind::other, p, q);
    return q;
  }

  std::size_t lex_number(std::size_t p) {
    std::size_t q = r_.next(p);
    while (true) {
      const char c = r_.at(q);
      if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && (r_.ahead(q, 1) == '+' || r_.ahead(q, 1) == '-')) {
        q = r_.next(r_.next(q));
      } else if (c == '\'' && is_ident_char(static_cast<unsigned char>(r_.ahead(q, 1)))) {
        q = r_.next(r_.next(q));
      } else if (c == '.') {
        q = r_.next(q);
      } else if (std::size_t k = ident_char(q); k != q) {
        q = k;
      } else {
        break;
      }
    }
    add(token_kind::number, p, q);
    return q;
  }

  std::size_t lex_punctuator(std::size_t p) {
    char c[4];
    std::size_t after[4];
    std::size_t q = p;
    for (int k = 0; k < 4; ++k) {
      c[k] = r_.at(q);
      q = r_.done(q) ? r_.text().size() : r_.next(q);
      after[k] = q;
    }
    const auto match = [&](const auto& table, int len) -> const punctuator* {
      for (const punctuator& t : table)
        if (t.text.size() == static_cast<std::size_t>(len) && std::string_view(c, len) == t.text) return &t;
      return nullptr;
    };
    const punctuator* hit = match(four, 4);
    int len = 4;
    if (!hit) hit = match(three, len = 3);
    if (!hit) hit = match(two, len = 2);
    // `<::` is `<` `::` unless a third `:` or a `>` follows (so that `vector<::T>` works).
    if (hit && hit->text == "<:" && c[2] == ':' && c[3] != ':' && c[3] != '>') hit = nullptr;
    if (hit) {
      add(token_kind::punctuator, p, after[len - 1], hit->spelling);
      return after[len - 1];
    }
    if (one.find(c[0]) != std::string_view::npos && c[0] != '\0') {
      add(token_kind::punctuator, p, after[0], one.substr(one.find(c[0]), 1));
      return after[0];
    }
    add(token_kind::other, p, after[0]);
    return after[0];
  }

  /// The bytes of [p, q) without line continuations.
  std::string logical(std::size_t p, std::size_t q) const {
    std::string out;
    for (p = r_.skip(p); p < q; p = r_.skip(p + 1)) out += r_.text()[p];
    return out;
  }

  void add(token_kind kind, std::size_t p, std::size_t q) {
    const std::string_view bytes = r_.text().substr(p, q - p);
    if (bytes.find('\\') == std::string_view::npos || kind == token_kind::whitespace || kind == token_kind::comment ||
        kind == token_kind::directive) {
      out_.tokens.push_back({kind, p, q, bytes});
      return;
    }
    add(kind, p, q, logical_keeping_raw(kind, p, q));
  }
  void add(token_kind kind, std::size_t p, std::size_t q, std::string_view spelling) {
    const std::string_view bytes = r_.text().substr(p, q - p);
    if (spelling == bytes) {
      out_.tokens.push_back({kind, p, q, bytes});
      return;
    }
    out_.spellings.emplace_back(spelling);
    out_.tokens.push_back({kind, p, q, out_.spellings.back()});
  }
  /// Raw strings keep their continuations: only their prefix is read through them.
  std::string logical_keeping_raw(token_kind kind, std::size_t p, std::size_t q) const {
    if (kind == token_kind::string) {
      const std::string_view s = r_.text();
      for (std::size_t k = r_.skip(p); k < q; k = r_.skip(k + 1)) {
        if (s[k] == '"') {
          if (k > p && s[k - 1] == 'R') return logical(p, k) + std::string(s.substr(k, q - k));
          break;
        }
      }
    }
    return logical(p, q);
  }

  reader r_;
  token_list out_;
  bool line_start_ = true;
};

}  // namespace

token_list tokenize(std::string_view source) { return lexer(source).run(); }

}  // namespace hostcuda::translate
