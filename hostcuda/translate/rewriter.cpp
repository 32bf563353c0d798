// SPDX-License-Identifier: Apache-2.0
#include "rewriter.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer.hpp"

namespace hostcuda::translate {
namespace {

/// The keywords of C++17 and the GNU ones a preprocessed unit holds: none of them can name
/// a kernel or a shared variable.
const std::unordered_set<std::string_view>& keywords() {
  static const std::unordered_set<std::string_view> k = {
      "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "char16_t", "char32_t",
      "class", "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete", "do", "double",
      "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
      "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "nullptr", "operator", "private",
      "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "and", "and_eq", "bitand", "bitor", "compl", "not", "not_eq", "or", "or_eq", "xor",
      "xor_eq", "__attribute__", "__restrict__", "__restrict", "__extension__", "__typeof__", "__decltype",
      "__asm__", "__inline", "__inline__", "__volatile__", "__thread"};
  return k;
}
bool is_keyword(std::string_view s) { return keywords().count(s) != 0; }

/// Keywords followed by a parenthesised group that belongs to a declaration's specifiers.
bool takes_group(std::string_view s) {
  return s == "__attribute__" || s == "alignas" || s == "decltype" || s == "__decltype" || s == "__typeof__" ||
         s == "noexcept" || s == "__declspec" || s == "sizeof" || s == "alignof" || s == "typeid";
}

/// One change to the source: the bytes [pos, pos + erase) become `text`. Changes at the
/// same position apply in the order they were made.
struct edit {
  std::size_t pos, erase, order;
  std::string text;
};

class rewriter {
 public:
  rewriter(std::string_view source, std::string_view name) : src_(source), name_(name), list_(tokenize(source)) {
    const std::vector<token>& t = list_.tokens;
    for (std::size_t k = 0; k < t.size(); ++k)
      if (t[k].significant()) sig_.push_back(k);
    match_brackets();
    mark_code();
    mark_scopes();
    collect_function_templates();
  }

  std::string run() {
    for (std::size_t i = 0; i < sig_.size(); ++i) {
      if (is(i, "<<") && is(i + 1, "<") && !(i > 0 && is(i - 1, "operator")))
        launch(i);
      else if (tok(i).kind == token_kind::identifier && tok(i).spelling == "__shared__")
        shared_declaration(i);
      else if (tok(i).kind == token_kind::identifier && tok(i).spelling == "__global__")
        kernel_declaration(i);
      else if (tok(i).kind == token_kind::identifier && is_memory_space(tok(i).spelling))
        variable_declaration(i);
    }
    return apply();
  }

 private:
  // --- tokens by significant index ---
  const token& tok(std::size_t i) const { return list_.tokens[sig_[i]]; }
  bool is(std::size_t i, std::string_view s) const { return i < sig_.size() && tok(i).is(s); }
  bool is_name(std::size_t i) const {
    return i < sig_.size() && tok(i).kind == token_kind::identifier && !is_keyword(tok(i).spelling);
  }
  std::string_view spell(std::size_t i) const { return tok(i).spelling; }
  bool opens(std::size_t i) const { return is(i, "(") || is(i, "[") || is(i, "{"); }
  bool closes(std::size_t i) const { return is(i, ")") || is(i, "]") || is(i, "}"); }

  /// The significant tokens [a, b) as one line of text (a copy for a template argument).
  std::string text_of(std::size_t a, std::size_t b) const {
    std::string out;
    for (std::size_t i = a; i < b; ++i) {
      if (!out.empty()) out += ' ';
      out += spell(i);
    }
    return out;
  }

  /// The non-empty parts, separated by single spaces.
  static std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  }

  /// Pairs each bracket with its partner; an unbalanced one keeps none.
  void match_brackets() {
    match_.assign(sig_.size(), npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < sig_.size(); ++i) {
      if (opens(i)) {
        open.push_back(i);
      } else if (closes(i) && !open.empty()) {
        const std::string_view want = is(i, ")") ? "(" : is(i, "]") ? "[" : "{";
        if (spell(open.back()) != want) continue;
        match_[i] = open.back();
        match_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  /// Marks the tokens inside function bodies (lambdas' included): only there is a
  /// `__shared__` declaration one of the running block's variables.
  void mark_code() {
    code_.assign(sig_.size(), false);
    std::vector<bool> braces;
    for (std::size_t i = 0; i < sig_.size(); ++i) {
      const bool inside = !braces.empty() && braces.back();
      code_[i] = inside;
      if (is(i, "{")) {
        bool body = inside;
        if (!body && i > 0) {
          body = is(i - 1, ")") || is(i - 1, "]") || is(i - 1, "const") || is(i - 1, "noexcept") ||
                 is(i - 1, "override") || is(i - 1, "final") || is(i - 1, "mutable") || is(i - 1, "try");
        }
        braces.push_back(body);
      } else if (is(i, "}") && !braces.empty()) {
        braces.pop_back();
      }
    }
  }

  /// Records, for each token, the `{` of the innermost braces around it (npos outside all).
  void mark_scopes() {
    scope_.assign(sig_.size(), npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < sig_.size(); ++i) {
      scope_[i] = open.empty() ? npos : open.back();
      if (is(i, "{")) open.push_back(i);
      else if (is(i, "}") && !open.empty()) open.pop_back();
    }
  }

  /// True when the token `i` is at namespace scope: outside all braces,
  /// or directly in a namespace or an `extern "C"` block.
  bool at_namespace_scope(std::size_t i) const {
    const std::size_t b = scope_[i];
    if (b == npos) return true;
    if (b > 0 && tok(b - 1).kind == token_kind::string) return b > 1 && is(b - 2, "extern");
    std::size_t k = b;
    while (k > 0 && (is_name(k - 1) || is(k - 1, "::"))) --k;
    return k > 0 && is(k - 1, "namespace");
  }

  /// From a `<` that opens template arguments, the index of the `>` that closes them (a
  /// `>>` closes two), or npos.
  std::size_t angle_forward(std::size_t i) const {
    int depth = 0;
    for (; i < sig_.size(); ++i) {
      if (is(i, "<")) ++depth;
      else if (is(i, ">")) depth -= 1;
      else if (is(i, ">>")) depth -= 2;
      else if (opens(i)) {
        if (match_[i] == npos) return npos;
        i = match_[i];
      } else if (is(i, ";") || closes(i)) return npos;
      if (depth <= 0) return i;
    }
    return npos;
  }

  /// From the `>` or `>>` that closes template arguments, the index of their `<`.
  std::size_t angle_back(std::size_t i) const {
    int depth = 0;
    for (std::size_t k = i + 1; k-- > 0;) {
      if (is(k, ">")) depth += 1;
      else if (is(k, ">>")) depth += 2;
      else if (is(k, "<")) --depth;
      else if (closes(k)) {
        if (match_[k] == npos) return npos;
        k = match_[k];
      } else if (is(k, ";") || opens(k)) return npos;
      if (depth == 0) return k;
    }
    return npos;
  }

  /// The names declared as function templates anywhere in the unit. A launch of one of
  /// them without explicit arguments deduces them, so its address cannot be taken.
  void collect_function_templates() {
    for (std::size_t i = 0; i + 1 < sig_.size(); ++i) {
      if (!is(i, "template") || !is(i + 1, "<")) continue;
      std::size_t k = angle_forward(i + 1);
      if (k == npos) continue;
      for (++k; k < sig_.size(); ++k) {
        if (is(k, "class") || is(k, "struct") || is(k, "union") || is(k, "using") || is(k, ";") || is(k, "{") ||
            is(k, "=") || is(k, "}"))
          break;
        if (is(k, "template") && is(k + 1, "<")) {
          if ((k = angle_forward(k + 1)) == npos) break;
        } else if (is(k, "<") && k > 0 && tok(k - 1).kind == token_kind::identifier) {
          if ((k = angle_forward(k)) == npos) break;
        } else if (is(k, "[") && match_[k] != npos) {
          k = match_[k];
        } else if (is(k, "(")) {
          if (k > 0 && tok(k - 1).kind == token_kind::identifier && takes_group(spell(k - 1)) && match_[k] != npos) {
            k = match_[k];
            continue;
          }
          if (k > 0 && is_name(k - 1)) templates_.insert(spell(k - 1));
          break;
        }
      }
    }
  }

  // --- diagnostics ---
  /// `file:line: error: what` for the significant token `i`, from the unit's line markers.
  [[noreturn]] void fail(std::size_t i, const std::string& what) const {
    std::string file(name_);
    long line = 1;
    const std::size_t stop = i < sig_.size() ? sig_[i] : list_.tokens.size();
    for (std::size_t k = 0; k < stop; ++k) {
      const token& t = list_.tokens[k];
      if (t.kind == token_kind::directive) {
        // `# 12 "file" flags` or `#line 12 "file"`: the next line is line 12 of file.
        std::string_view d = t.spelling.substr(1);
        while (!d.empty() && (d[0] == ' ' || d[0] == '\t')) d.remove_prefix(1);
        if (d.substr(0, 4) == "line") d.remove_prefix(4);
        char* end = nullptr;
        const std::string digits(d.substr(0, std::min<std::size_t>(d.size(), 20)));
        const long n = std::strtol(digits.c_str(), &end, 10);
        if (end != digits.c_str()) {
          const std::size_t q1 = d.find('"');
          const std::size_t q2 = q1 == std::string_view::npos ? q1 : d.find('"', q1 + 1);
          if (q2 != std::string_view::npos) file = std::string(d.substr(q1 + 1, q2 - q1 - 1));
          line = n - 1;  // the directive's own newline follows
          continue;
        }
      }
      line += std::count(src_.begin() + t.begin, src_.begin() + t.end, '\n');
    }
    throw translate_error(file + ":" + std::to_string(line) + ": error: " + what);
  }

  // --- edits ---
  void insert_before(std::size_t i, std::string text) { edits_.push_back({tok(i).begin, 0, edits_.size(), std::move(text)}); }
  void insert_after(std::size_t i, std::string text) { edits_.push_back({tok(i).end, 0, edits_.size(), std::move(text)}); }
  /// Replaces a token, keeping the newlines of any continuation inside it.
  void replace(std::size_t i, std::string text) {
    const token& t = tok(i);
    text.append(static_cast<std::size_t>(std::count(src_.begin() + t.begin, src_.begin() + t.end, '\n')), '\n');
    edits_.push_back({t.begin, t.end - t.begin, edits_.size(), std::move(text)});
  }

  std::string apply() {
    // At one position, insertions come before the replacement of the token there.
    std::sort(edits_.begin(), edits_.end(), [](const edit& a, const edit& b) {
      return a.pos != b.pos ? a.pos < b.pos : (a.erase != 0) != (b.erase != 0) ? a.erase == 0 : a.order < b.order;
    });
    std::string out;
    out.reserve(src_.size() + edits_.size() * 64);
    std::size_t at = 0;
    for (const edit& e : edits_) {
      if (e.pos < at) continue;  // inside a token already replaced
      out.append(src_.substr(at, e.pos - at));
      out += e.text;
      at = e.pos + e.erase;
    }
    out.append(src_.substr(at));
    return out;
  }

  // --- kernel launches ---
  /// `callee<<<config>>>(args)` with the `<<` at `i`.
  void launch(std::size_t i) {
    // The configuration ends at the first `>>` `>` outside brackets.
    std::size_t close = npos;
    for (std::size_t k = i + 2; k < sig_.size(); ++k) {
      if (opens(k)) {
        if (match_[k] == npos) break;
        k = match_[k];
      } else if (is(k, ">>") && is(k + 1, ">")) {
        close = k;
        break;
      } else if (is(k, ";") || closes(k)) {
        break;
      }
    }
    if (close == npos) fail(i, "a kernel launch '<<<' without its closing '>>>'");
    const std::size_t args = close + 2;
    if (!is(args, "(") || match_[args] == npos) fail(close, "a kernel launch needs its arguments in parentheses after '>>>'");
    if (close == i + 2) fail(i, "a kernel launch needs a grid and a block size between '<<<' and '>>>'");

    bool pointer = false;
    const std::size_t start = callee_start(i, pointer);
    const bool in_code = code_[i];
    const std::string capture = in_code ? "[&]" : "[]";
    const std::string_view last = callee_last_name(start, i);
    if (pointer) {
      insert_before(start, "::hostcuda::detail::chevron_pointer(");
      insert_after(i - 1, ")");
    } else {
      insert_before(start, "::hostcuda::detail::chevron_kernel(" + capture + "(auto&... __hostcuda_a) { ");
      std::string tail = "(__hostcuda_a...); }";
      // The address names the kernel in fault reports; a template whose arguments the call
      // deduces has none before the call.
      if (is(i - 1, ">>") || is(i - 1, ">") || templates_.count(last) == 0)
        tail += ", " + capture + "(auto... __hostcuda_t) { return ::hostcuda::detail::kernel_address<typename decltype(__hostcuda_t)::type...>(" +
                text_of(start, i) + ", 0); }";
      insert_after(i - 1, tail + ")");
    }
    replace(i, ".configure(");
    replace(i + 1, "");
    replace(close, ")");
    replace(close + 1, "");
    insert_before(args, ".launch");
  }

  /// The first token of the callee that ends just before the `<<` at `i`: a name (qualified,
  /// with template arguments, parenthesised) or any postfix expression of a function
  /// pointer; `pointer` is set when it is not a plain name, whose value is then taken once.
  std::size_t callee_start(std::size_t i, bool& pointer) const {
    if (i == 0) fail(i, "a kernel launch '<<<' without a kernel before it");
    std::size_t k = i - 1;
    while (true) {
      if (is(k, ")") || is(k, "]")) {
        const std::size_t open = match_[k];
        if (open == npos) fail(i, "cannot find the kernel of this launch");
        const bool call = open > 0 && (is(k, "]") || is_name(open - 1) || is(open - 1, "]") || is(open - 1, ">") ||
                                       is(open - 1, ">>"));
        if (is(k, "]")) pointer = true;
        if (!call) {
          for (std::size_t m = open + 1; m < k; ++m)
            if ((is(m, "(") && m > 0 && (is_name(m - 1) || is(m - 1, ")") || is(m - 1, "]"))) || is(m, "["))
              pointer = true;
          return open;
        }
        if (is(k, ")")) pointer = true;
        k = open - 1;
        continue;
      }
      if (is(k, ">") || is(k, ">>")) {
        const std::size_t open = angle_back(k);
        if (open == npos || open == 0 || tok(open - 1).kind != token_kind::identifier)
          fail(i, "cannot find the kernel of this launch");
        k = open - 1;
        continue;
      }
      if (is_name(k) || is(k, "this")) {
        if (k > 0 && is(k - 1, "template") && k > 1 && is(k - 2, "::")) --k;
        if (k > 0 && is(k - 1, "::")) {
          if (k > 1 && (is_name(k - 2) || is(k - 2, ">") || is(k - 2, ">>"))) {
            k -= 2;
            continue;
          }
          return k - 1;
        }
        if (k > 0 && (is(k - 1, ".") || is(k - 1, "->"))) {
          if (k < 2) fail(i, "cannot find the kernel of this launch");
          k -= 2;
          continue;
        }
        return k;
      }
      fail(i, "cannot find the kernel of this launch");
    }
  }

  /// The last plain name of the callee [start, end), the one a template would be declared by.
  std::string_view callee_last_name(std::size_t start, std::size_t end) const {
    for (std::size_t k = end; k-- > start;)
      if (is_name(k)) return spell(k);
    return {};
  }

  // --- kernels and the table of kernels by address ---
  /// The `__global__` at `i`. The word goes; in a kernel's definition, the body names the
  /// kernel's entry in the table of kernels by address, which enters the kernel before main()
  /// (for a template, each instantiation's own):
  ///   { (void)::hostcuda::detail::kernel_entry<static_cast<void (*)(params)>(&k<T...>)>::registered; ...
  /// The parameters (without default arguments) pick the kernel among overloads.
  void kernel_declaration(std::size_t i) {
    replace(i, "");
    const std::size_t open = kernel_parameters(i);
    if (open == npos) return;
    const std::size_t close = match_[open];
    std::size_t body = close + 1;
    for (; body < sig_.size() && !is(body, "{"); ++body) {
      if (is(body, ";") || is(body, "=") || is(body, ",") || closes(body)) return;  // a declaration only
      if (opens(body)) {
        if (match_[body] == npos) return;
        body = match_[body];
      }
    }
    if (body >= sig_.size()) return;

    // Back over the specifiers to a template header, if any.
    std::size_t header = npos, header_end = npos;
    for (std::size_t k = i; k > 0;) {
      const std::size_t p = k - 1;
      if (is(p, "friend")) return;  // a friend defined in its class is not found by its own name
      if (is(p, ">") || is(p, ">>")) {
        const std::size_t lt = angle_back(p);
        if (lt != npos && lt > 0 && is(lt - 1, "template")) header = lt, header_end = p;
        break;
      }
      if ((is(p, ")") || is(p, "]")) && match_[p] != npos) {
        k = match_[p];  // an attribute group
      } else if (tok(p).kind == token_kind::identifier || tok(p).kind == token_kind::string) {
        k = p;
      } else {
        break;
      }
    }

    // The kernel's name as its body can spell it: with the template's own parameters, or
    // with the arguments of an explicit specialisation (or none, which the parameters deduce).
    std::size_t name = open - 1;
    std::string arguments;
    if (is(name, ">") || is(name, ">>")) {
      const std::size_t lt = angle_back(name);
      if (lt == npos || lt == 0) return;
      arguments = text_of(lt, name + 1);
      name = lt - 1;
    } else if (header != npos && header + 1 < header_end) {
      arguments = template_arguments(header + 1, header_end);
    }
    if (!is_name(name)) return;

    std::string params;
    for (const auto& [a, b] : top_level_parts(open + 1, close)) {
      std::size_t end = a;
      while (end < b && !is(end, "=")) ++end;  // a default argument has no place in a type
      params = params.empty() ? text_of(a, end) : params + ", " + text_of(a, end);
    }
    insert_after(body, " (void)::hostcuda::detail::kernel_entry<static_cast<void (*)(" + params + ")>(&" +
                           std::string(spell(name)) + arguments + ")>::registered;");
  }

  /// The `(` of the parameters of the function a `__global__` at `i` declares, or npos
  /// when it declares something else.
  std::size_t kernel_parameters(std::size_t i) const {
    for (std::size_t k = i + 1; k < sig_.size(); ++k) {
      if (is(k, ";") || is(k, "{") || is(k, "=") || closes(k)) return npos;
      if (is(k, "<") && tok(k - 1).kind == token_kind::identifier) {
        if ((k = angle_forward(k)) == npos) return npos;
      } else if (is(k, "(")) {
        if (match_[k] == npos) return npos;
        if (tok(k - 1).kind == token_kind::identifier && takes_group(spell(k - 1))) {
          k = match_[k];
          continue;
        }
        return is_name(k - 1) || is(k - 1, ">") || is(k - 1, ">>") ? k : npos;
      } else if (is(k, "[")) {
        if (!is(k + 1, "[") || match_[k] == npos) return npos;
        k = match_[k];
      }
    }
    return npos;
  }

  /// The parts of [a, b) between commas outside brackets and template arguments.
  std::vector<std::pair<std::size_t, std::size_t>> top_level_parts(std::size_t a, std::size_t b) const {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t start = a;
    for (std::size_t k = a; k < b; ++k) {
      if (opens(k) && match_[k] != npos) {
        k = match_[k];
      } else if (is(k, "<") && k > a && tok(k - 1).kind == token_kind::identifier) {
        const std::size_t m = angle_forward(k);
        if (m == npos || m >= b) break;
        k = m;
      } else if (is(k, ",")) {
        parts.emplace_back(start, k);
        start = k + 1;
      }
    }
    if (start < b) parts.emplace_back(start, b);
    return parts;
  }

  /// `<T, N, Ts...>` for the template parameters [a, b); an unnamed parameter is given a
  /// name here, so that the kernel's body can name its own instantiation.
  std::string template_arguments(std::size_t a, std::size_t b) {
    std::string out;
    std::size_t index = 0;
    for (auto [p, e] : top_level_parts(a, b)) {
      ++index;
      if (is(p, "template") && is(p + 1, "<")) {  // a template template parameter
        const std::size_t m = angle_forward(p + 1);
        if (m == npos || m >= e) return "";
        p = m + 1;
      }
      std::size_t end = p;
      while (end < e && !is(end, "=")) ++end;
      if (end == p) return "";
      bool pack = false;
      for (std::size_t k = p; k < end; ++k) pack = pack || is(k, "...");
      const std::size_t last = end - 1;
      std::string name(spell(last));
      if (end < p + 2 || !is_name(last) || is(last - 1, "::")) {
        name = "__hostcuda_t" + std::to_string(index);
        insert_after(last, " " + name);
      }
      out += (out.empty() ? "<" : ", ") + name + (pack ? "..." : "");
    }
    return out.empty() ? "" : out + ">";
  }

  // --- device, constant and managed variables: the table of symbols by address ---
  static bool is_memory_space(std::string_view s) {
    return s == "__device__" || s == "__constant__" || s == "__managed__";
  }

  /// The `__device__`, `__constant__` or `__managed__` at `i`. The word goes; after the
  /// definition of a variable at namespace scope comes its entry in the table of symbols by
  /// address, which the runtime calls taking a symbol as `const void*` read:
  ///   __device__ int a[4], b;  ->  int a[4], b; [[maybe_unused]] static const bool
  ///   __hostcuda_symbol_N = ::hostcuda::detail::add_symbol(::std::addressof(a), sizeof(a)) && ...;
  void variable_declaration(std::size_t i) {
    replace(i, "");
    if (code_[i] || !at_namespace_scope(i)) return;
    std::size_t s = i;
    while (s > 0 && !is(s - 1, ";") && !is(s - 1, "{") && !is(s - 1, "}")) --s;
    std::size_t e = s;
    for (; e < sig_.size() && !is(e, ";"); ++e) {
      // A function (its parameters), a template or a declaration of a variable defined elsewhere.
      if (is(e, "template") || is(e, "extern") || is(e, "typedef") || is(e, "using")) return;
      if (is(e, "(") && e > 0 && tok(e - 1).kind == token_kind::identifier && takes_group(spell(e - 1))) {
        e = match_[e];
      } else if (is(e, "=")) {
        break;
      } else if (is(e, "(")) {
        return;
      } else if (opens(e)) {
        if (match_[e] == npos) return;
        e = match_[e];
      } else if (closes(e)) {
        return;
      }
    }
    for (; e < sig_.size() && !is(e, ";"); ++e)  // through the initialisers
      if (opens(e)) {
        if (match_[e] == npos) return;
        e = match_[e];
      }
    // The declaration must end in the scope it began in (a function's braces are no initialiser).
    if (e >= sig_.size() || scope_[e] != scope_[i] || !entered_.insert(e).second) return;  // one entry for all qualifiers
    std::string entries;
    for (const auto& [a, b] : top_level_parts(s, e)) {
      std::size_t name = npos;
      for (std::size_t k = a; k < b && !is(k, "[") && !is(k, "=") && !is(k, "{"); ++k) {
        if (is(k, "(") && match_[k] != npos) k = match_[k];  // an attribute's group
        else if (is_name(k) && !is_memory_space(spell(k))) name = k;
      }
      if (name == npos) return;
      const std::string n(spell(name));
      entries += (entries.empty() ? "" : " && ") + std::string("::hostcuda::detail::add_symbol(::std::addressof(") + n +
                 "), sizeof(" + n + "))";
    }
    insert_after(e, " [[maybe_unused]] static const bool __hostcuda_symbol_" + std::to_string(tok(e).begin) + " = " +
                        entries + ";");
  }

  // --- shared memory ---
  /// The declaration around the `__shared__` at `i`.
  void shared_declaration(std::size_t i) {
    std::size_t s = i;
    while (s > 0 && !is(s - 1, ";") && !is(s - 1, "{") && !is(s - 1, "}") && !is(s - 1, ":")) --s;
    std::size_t e = i;
    for (; e < sig_.size() && !is(e, ";"); ++e) {
      if (opens(e)) {
        if (match_[e] == npos) break;
        e = match_[e];
      } else if (closes(e)) {
        break;
      }
    }
    if (!is(e, ";")) fail(i, "a '__shared__' declaration must end with ';'");

    // Declarators split at commas outside brackets and template arguments.
    std::vector<std::size_t> cuts{s};
    for (std::size_t k = s; k < e; ++k) {
      if (opens(k)) {
        k = match_[k];
      } else if (is(k, "<") && k > 0 && tok(k - 1).kind == token_kind::identifier) {
        const std::size_t m = angle_forward(k);
        if (m != npos && m < e) k = m;
      } else if (is(k, ",")) {
        cuts.push_back(k + 1);
      } else if (is(k, "=")) {
        fail(k, "a '__shared__' variable cannot have an initializer");
      }
    }
    cuts.push_back(e + 1);

    // The specifiers: everything of the first declarator before its pointer operators and name.
    const std::size_t first_name = declarator_name(s, cuts[1] - 1, i);
    std::size_t d0 = first_name;
    while (d0 > s && (is(d0 - 1, "*") || is(d0 - 1, "&") || is(d0 - 1, "&&") || is(d0 - 1, "(") ||
                      is(d0 - 1, "const") || is(d0 - 1, "volatile") || is(d0 - 1, "__restrict__")))
      --d0;
    bool dynamic = false, is_static = false;
    for (std::size_t k = s; k < d0; ++k) {
      dynamic = dynamic || is(k, "extern");
      is_static = is_static || is(k, "static");
    }
    if (!code_[i] && !dynamic) {
      // At namespace scope: a variable of each worker thread, which runs one block at a time.
      replace(i, is_static ? "thread_local" : "static thread_local");
      return;
    }
    std::string type, attributes;
    for (std::size_t k = s; k < d0; ++k) {
      if (is(k, "extern") || is(k, "__shared__") || is(k, "static")) {
        replace(k, "");
      } else if ((is(k, "__attribute__") || is(k, "alignas")) && is(k + 1, "(") && match_[k + 1] != npos) {
        attributes = join({attributes, text_of(k, match_[k + 1] + 1)});
        for (std::size_t m = k; m <= match_[k + 1]; ++m) replace(m, "");
        k = match_[k + 1];
      } else if (is(k, "[") && is(k + 1, "[") && match_[k] != npos) {
        attributes = join({attributes, text_of(k, match_[k] + 1)});
        for (std::size_t m = k; m <= match_[k]; ++m) replace(m, "");
        k = match_[k];
      } else {
        type = join({type, std::string(spell(k))});
      }
    }
    if (type.empty()) fail(i, "a '__shared__' declaration without a type");
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::size_t a = c == 0 ? d0 : cuts[c], b = cuts[c + 1] - 1;  // declarator [a, b)
      const std::size_t name = c == 0 ? first_name : declarator_name(a, b, i);
      if (dynamic) {
        if (!(is(name + 1, "[") && is(name + 2, "]") && name + 3 == b))
          fail(name, "an 'extern __shared__' declaration must be an array of unknown size, 'name[]'");
        const std::string element = join({type, text_of(a, name)});
        const std::string bytes = "::hostcuda::dynamic_shared<" + element + ">()";
        if (code_[i]) {
          insert_before(name, "*const ");
          insert_after(name + 2, " = " + bytes);
        } else {
          // At namespace scope, an object that reads the running launch's bytes at each use,
          // as the array and as a pointer to them (of any type through a cast).
          for (std::size_t k = a; k < name; ++k) replace(k, "");
          replace(name, "static const struct { operator " + element + "*() const { return " + bytes + "; } " +
                            element + "& operator[](std::size_t i) const { return " + bytes +
                            "[i]; } template <class U> explicit operator U*() const { return reinterpret_cast<U*>(" +
                            bytes + "); } } " + std::string(spell(name)) + "{}");
          if (c == 0)
            for (std::size_t k = s; k < d0; ++k) replace(k, "");
          else
            replace(cuts[c] - 1, ";");  // one declaration each: every object has a type of its own
        }
        replace(name + 1, "");
        replace(name + 2, "");
        continue;
      }
      const std::string prefix = text_of(a, name), suffix = text_of(name + 1, b);
      // A reference to the block's storage; parenthesised only before array bounds.
      insert_before(name, suffix.empty() ? "&" : "(&");
      if (!suffix.empty()) insert_after(name, ")");
      std::string init;
      if (attributes.empty()) {
        init = " = ::hostcuda::static_shared<" + join({type, prefix, suffix}) + ">([] {})";
      } else {
        // Alignment and other attributes apply to a wrapper of the variable's storage.
        const std::string wrapper = "__hostcuda_shared_" + std::to_string(tok(name).begin);
        insert_before(s, join({"struct", attributes, wrapper, "{", type, prefix, "value", suffix}) + "; }; ");
        init = " = ::hostcuda::static_shared<" + wrapper + ">([] {}).value";
      }
      insert_after(b - 1, init);
    }
  }

  /// The declared name of the declarator [a, b): the last name outside brackets,
  /// template arguments and attribute groups, before any array bound or function
  /// parameters at the top level.
  std::size_t declarator_name(std::size_t a, std::size_t b, std::size_t where) const {
    std::size_t name = npos;
    for (std::size_t k = a; k < b; ++k) {
      if (is(k, "[")) {
        if (is(k + 1, "[")) {
          k = match_[k];
          continue;
        }
        break;
      }
      if (is(k, "(") && k > a && tok(k - 1).kind == token_kind::identifier && takes_group(spell(k - 1))) {
        k = match_[k];
        continue;
      }
      if (is(k, "(") && name != npos) break;  // the parameters of a function declarator
      if (is(k, "<") && k > a && tok(k - 1).kind == token_kind::identifier) {
        const std::size_t m = angle_forward(k);
        if (m != npos && m < b) k = m;
        continue;
      }
      if (is(k, "{")) break;
      if (is_name(k) && spell(k) != "__shared__") name = k;
    }
    if (name == npos) fail(where, "cannot find the name this '__shared__' declaration declares");
    return name;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::string_view src_;
  std::string_view name_;
  token_list list_;
  std::vector<std::size_t> sig_, match_;
  std::vector<bool> code_;
  std::vector<std::size_t> scope_;
  std::unordered_set<std::string_view> templates_;
  std::unordered_set<std::size_t> entered_;  // the declarations whose symbols have their entry
  std::vector<edit> edits_;
};

}  // namespace

std::string rewrite(std::string_view source, std::string_view name) { return rewriter(source, name).run(); }

}  // namespace hostcuda::translate
