// SPDX-License-Identifier: Apache-2.0
// hostcuda_translate: the tokenizer's lexical corners and the rewrites, as tables of
// input text and expected tokens or output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rewriter.hpp"
#include "tokenizer.hpp"

namespace {

using hostcuda::translate::token_kind;

/// The significant tokens of `text`, each as its spelling, joined by spaces; a token of an
/// unexpected kind shows as `?spelling`.
std::string significant(const std::string& text) {
  const auto list = hostcuda::translate::tokenize(text);
  std::string out;
  // End offset of the tokens seen so far. Each token must begin where the one before it ended and
  // the last must end at text.size(), so spaces, comments and directives need tokens too, though
  // they are left out of the result. A gap or an overlap fails the test even when the spellings
  // are right.
  std::size_t covered = 0;
  for (const auto& t : list.tokens) {
    EXPECT_EQ(t.begin, covered) << "tokens must cover every byte of " << text;
    covered = t.end;
    if (!t.significant()) continue;
    if (!out.empty()) out += ' ';
    if (t.kind == token_kind::other) out += '?';
    // The spelling can differ from the bytes between begin and end: a name broken by a backslash
    // and newline is spelled whole, and the digraph <% is spelled {. The offsets still count the
    // bytes of the input.
    out += std::string(t.spelling);
  }
  EXPECT_EQ(covered, text.size());
  return out;
}

// One tokenizer case. The spellings are joined by single spaces, so a space inside a literal looks
// the same as a separator in the expected text.
struct lex_case {
  const char* input;
  const char* tokens;  // significant spellings, separated by single spaces
};

class Tokenizer : public testing::TestWithParam<lex_case> {};

// Runs once per lex_case. The check on byte coverage sits inside significant(), so each case tests
// the offsets as well as the spellings.
TEST_P(Tokenizer, SplitsAsTheLanguageDoes) { EXPECT_EQ(significant(GetParam().input), GetParam().tokens); }

// Some results follow from longest match: a+++++b gives a ++ ++ + b, and 0xe+1 is a single number
// because a sign may follow its e. In <:: the < stands alone unless : or > comes next, so a<::b>
// keeps its ::, while f<::> becomes [ ]. No token is spelled <<<, >>> or <=>: they come out as <<
// <, >> > and <= >, so a launch has to be recognised from pairs of tokens. A backslash and newline
// vanish from an ordinary string but stay in a raw one.
INSTANTIATE_TEST_SUITE_P(
    LexicalCorners, Tokenizer,
    testing::Values(
        // identifiers, keywords and universal character names
        lex_case{"int x_1 $y", "int x_1 $y"}, lex_case{"caf\\u00e9 = 1", "caf\\u00e9 = 1"},
        // pp-numbers: exponents with signs, hex floats, digit separators, suffixes
        lex_case{"1e+5f 0x1p-3 1'000'000 .5 0xe+1 1..2", "1e+5f 0x1p-3 1'000'000 .5 0xe+1 1..2"},
        lex_case{"12_km 1.5e-3_f", "12_km 1.5e-3_f"},
        lex_case{"a+++++b", "a ++ ++ + b"},
        // character and string literals, encoding prefixes, escapes, user-defined suffixes
        lex_case{"'a' '\\'' u8'a' u'b' U'c' L'd'", "'a' '\\'' u8'a' u'b' U'c' L'd'"},
        lex_case{"\"a\\\"b\" u8\"x\" u\"x\" U\"x\" L\"x\"", "\"a\\\"b\" u8\"x\" u\"x\" U\"x\" L\"x\""},
        lex_case{"\"km\"_s 'c'_ch", "\"km\"_s 'c'_ch"},
        lex_case{"u8 x R + L", "u8 x R + L"},
        // raw strings: quotes, backslashes, fake closings and newlines inside
        lex_case{"R\"x(a)\"b)x\" + 1", "R\"x(a)\"b)x\" + 1"},
        lex_case{"u8R\"(q\\)\"_s LR\"--(>>>)--\"", "u8R\"(q\\)\"_s LR\"--(>>>)--\""},
        lex_case{"R\"(a\\\nb)\" c", "R\"(a\\\nb)\" c"},
        // punctuators: longest match, digraphs, and `<::` as `<` `::` (C++11)
        lex_case{"x>>=y->*z...w.*v", "x >>= y ->* z ... w .* v"},
        lex_case{"x <% %> <: :> %: %:%:", "x { } [ ] # ##"},
        lex_case{"a<::b> c<:::d:>", "a < :: b > c [ :: d ]"}, lex_case{"f<::>", "f [ ]"},
        lex_case{"a<=>b", "a <= > b"}, lex_case{"k<<<1,2>>>()", "k << < 1 , 2 >> > ( )"},
        // line continuations inside tokens and between them
        lex_case{"in\\\nt x", "int x"}, lex_case{"\"ab\\\ncd\"", "\"abcd\""}, lex_case{"<\\\n<=", "<<="},
        // comments (kept by -C), which separate tokens
        lex_case{"a/*x*/b", "a b"}, lex_case{"a// c\nb", "a b"}, lex_case{"// c \\\n still\nb", "b"},
        lex_case{"/\\\n/ c\nb", "b"}, lex_case{"a/* <<< */b", "a b"},
        // directives and line markers are not tokens of the code
        lex_case{"# 1 \"f.cu\"\nx\n  #pragma once\ny", "x y"}, lex_case{"a # b", "a # b"},
        // what starts no token, and what the compiler will reject
        lex_case{"a @ b", "a ?@ b"}, lex_case{"\"open\nx", "?\"open x"}));

// One rewrite and its exact result, spaces included: removing a qualifier leaves the spaces around
// it. The number in a generated name is a byte offset into the input. In __hostcuda_shared_56 it
// is where the declared name v starts, and in __hostcuda_symbol_33 it is the position of the
// declaration's semicolon. Editing the text before that point in a case therefore changes the
// expected number.
struct rewrite_case {
  const char* input;
  const char* output;  // with K{ ... }A( ... ) standing for a launch's call and address
};

/// Expands the abbreviations of the expected outputs.
std::string expand(std::string s) {
  // Pairs of abbreviation and full text, applied in this order. K{k}A(k)A} becomes a
  // chevron_kernel call with two lambdas: the first calls k with the launch's arguments, the
  // second returns kernel_address<...>(k, 0). K{k}D closes the call after the first lambda, for a
  // launch without an address. E< ... >R encloses the kernel_entry statement put at the start of a
  // kernel's body, with the parameter list and the kernel's address between them.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"K{", "::hostcuda::detail::chevron_kernel([&](auto&... __hostcuda_a) { "},
      {"}A(", "(__hostcuda_a...); }, [&](auto... __hostcuda_t) { return "
              "::hostcuda::detail::kernel_address<typename decltype(__hostcuda_t)::type...>("},
      {")A}", ", 0); })"},
      {"}D", "(__hostcuda_a...); })"},
      {"P(", "::hostcuda::detail::chevron_pointer("},
      {"SS<", "::hostcuda::static_shared<"},
      {"DS<", "::hostcuda::dynamic_shared<"},
      {"E<", "(void)::hostcuda::detail::kernel_entry<static_cast<void (*)("},
      {">R", ">::registered;"},
      {"SY(", "::hostcuda::detail::add_symbol(::std::addressof("}};
  // Each search starts again from the front of the string, so a replacement must not contain its
  // own abbreviation or the loop would never end. Abbreviations are matched anywhere, also inside
  // a case's own code, so a new case must not spell one by accident, for example a call to a
  // function whose name ends in a capital P.
  for (const auto& [from, to] : parts)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// Shared by the groups of cases below, one instantiation for each kind of construct; they all run
// the same comparison.
class Rewrite : public testing::TestWithParam<rewrite_case> {};

TEST_P(Rewrite, GivesTheHostCode) {
  // The name t.cu is what errors would cite for input without line markers. Only the expected side
  // is expanded, so the real output is compared in full.
  EXPECT_EQ(hostcuda::translate::rewrite(GetParam().input, "t.cu"), expand(GetParam().output));
}

// The opening << turns into .configure( and the < after it into nothing; the closing >> turns into
// ) and its > into nothing, with .launch put before the argument list. Whatever stood between
// these tokens is kept, which is why k << < 1, 1 >> > (p) gives two spaces after .configure(. The
// call copies the kernel's text as written, while the address is built from token spellings, as in
// ns :: k. In f<g<1>>()>>> the first >> closes templates and must not end the configuration. At
// namespace scope the lambdas use [] because the language allows no default capture there.
INSTANTIATE_TEST_SUITE_P(
    Launches, Rewrite,
    testing::Values(
        // callee forms: plain, qualified, global, explicit template arguments (`>>` among them)
        rewrite_case{"void f(){ k<<<1, 2>>>(a); }", "void f(){ K{k}A(k)A}.configure(1, 2).launch(a); }"},
        rewrite_case{"void f(){ ns::k<<<g, b, 0, s>>>(a, b); }",
                     "void f(){ K{ns::k}A(ns :: k)A}.configure(g, b, 0, s).launch(a, b); }"},
        rewrite_case{"void f(){ ::k<<<1,1>>>(); }", "void f(){ K{::k}A(:: k)A}.configure(1,1).launch(); }"},
        rewrite_case{"void f(){ k<float, 4><<<1,1>>>(p); }",
                     "void f(){ K{k<float, 4>}A(k < float , 4 >)A}.configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ k<A<int>><<<1,1>>>(p); }",
                     "void f(){ K{k<A<int>>}A(k < A < int >>)A}.configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ ns::template k<int><<<1,1>>>(p); }",
                     "void f(){ K{ns::template k<int>}A(ns :: template k < int >)A}.configure(1,1).launch(p); }"},
        // a template launched without arguments deduces them: no address
        rewrite_case{"template <class T> void k(T*);\nvoid f(){ k<<<1,1>>>(p); }",
                     "template <class T> void k(T*);\nvoid f(){ K{k}D.configure(1,1).launch(p); }"},
        // parenthesised names and function pointers; an expression is evaluated once
        rewrite_case{"void f(){ (k)<<<1,1>>>(p); }", "void f(){ K{(k)}A(( k ))A}.configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ (*fp)<<<1,1>>>(p); }",
                     "void f(){ K{(*fp)}A(( * fp ))A}.configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ table[i]<<<1,1>>>(p); }", "void f(){ P(table[i]).configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ pick(2)<<<1,1>>>(p); }", "void f(){ P(pick(2)).configure(1,1).launch(p); }"},
        rewrite_case{"void f(){ (void)k<<<1,1>>>(p); }", "void f(){ (void)K{k}A(k)A}.configure(1,1).launch(p); }"},
        // configurations and arguments with templates, lambdas, casts, braces, commas, literals
        rewrite_case{"void f(){ k<<<std::max<int>(n, 1), {16, 16}>>>(x, [](int a){ return a > 1; }); }",
                     "void f(){ K{k}A(k)A}.configure(std::max<int>(n, 1), {16, 16}).launch(x, [](int a){ return a > 1; }); }"},
        rewrite_case{"void f(){ k<<<dim3(g, 1), (unsigned)b, sizeof(float) * n>>>(\">>>\", '>', a >> 1); }",
                     "void f(){ K{k}A(k)A}.configure(dim3(g, 1), (unsigned)b, sizeof(float) * n).launch(\">>>\", '>', a >> 1); }"},
        rewrite_case{"void f(){ k<<<n, f<g<1>>()>>>(v<w<2>>{}); }",
                     "void f(){ K{k}A(k)A}.configure(n, f<g<1>>()).launch(v<w<2>>{}); }"},
        // spaces, comments and line breaks between the chevrons' tokens
        rewrite_case{"void f(){ k << < 1, 1 >> > (p); }", "void f(){ K{k}A(k)A} .configure(  1, 1 )  .launch(p); }"},
        rewrite_case{"void f(){ k/*a*/<</*b*/<1,1>>/*c*/>\n(p); }",
                     "void f(){ K{k}A(k)A}/*a*/.configure(/*b*/1,1)/*c*/\n.launch(p); }"},
        // at namespace scope, nothing to capture
        rewrite_case{"int x = (k<<<1,1>>>(), 0);", "int x = (::hostcuda::detail::chevron_kernel([](auto&... __hostcuda_a) "
                                                   "{ k(__hostcuda_a...); }, [](auto... __hostcuda_t) { return "
                                                   "::hostcuda::detail::kernel_address<typename decltype(__hostcuda_t)::type...>(k, 0); "
                                                   "}).configure(1,1).launch(), 0);"},
        // not launches: operator<< specialisations and shifts
        rewrite_case{"template <class T> ostream& operator<<<T>(ostream&, T);",
                     "template <class T> ostream& operator<<<T>(ostream&, T);"},
        rewrite_case{"friend bool operator<< <>(X, Y); x = a << b < c;", "friend bool operator<< <>(X, Y); x = a << b < c;"},
        rewrite_case{"s = \"k<<<1,1>>>()\"; // k<<<1,1>>>()", "s = \"k<<<1,1>>>()\"; // k<<<1,1>>>()"}));

// Inside a function the variable becomes a reference to what static_shared returns, and static is
// dropped. Every declarator gets its own full type: from int a[4], b, *c come int [ 4 ], int and
// int *. Each also passes its own [] {} and, as every lambda has a distinct type, two variables of
// the same type remain distinguishable. An attribute moves to a wrapping struct, and the variable
// refers to its value member. An unsized array at namespace scope becomes an object whose
// operators call dynamic_shared at each use, instead of a pointer fixed at start-up.
INSTANTIATE_TEST_SUITE_P(
    SharedMemory, Rewrite,
    testing::Values(
        rewrite_case{"void k(){ __shared__ float tile[16][16]; }",
                     "void k(){  float (&tile)[16][16] = SS<float [ 16 ] [ 16 ]>([] {}); }"},
        rewrite_case{"void k(){ __shared__ int a[4], b, *c; }",
                     "void k(){  int (&a)[4] = SS<int [ 4 ]>([] {}), &b = SS<int>([] {}), *&c = SS<int *>([] {}); }"},
        rewrite_case{"void k(){ volatile __shared__ unsigned int n; }",
                     "void k(){ volatile  unsigned int &n = SS<volatile unsigned int>([] {}); }"},
        rewrite_case{"template <class T> void k(){ static __shared__ typename T::type v[T::n]; }",
                     "template <class T> void k(){   typename T::type (&v)[T::n] = SS<typename T :: type [ T :: n ]>([] {}); }"},
        rewrite_case{"void k(){ __shared__ std::pair<int, int> p; }",
                     "void k(){  std::pair<int, int> &p = SS<std :: pair < int , int >>([] {}); }"},
        rewrite_case{"void k(){ __shared__ __attribute__((aligned(16))) float v[4]; }",
                     "void k(){ struct __attribute__ ( ( aligned ( 16 ) ) ) __hostcuda_shared_56 { float value [ 4 ]; }; "
                     "  float (&v)[4] = SS<__hostcuda_shared_56>([] {}).value; }"},
        // dynamic shared memory: every declaration names the launch's bytes
        rewrite_case{"void k(){ extern __shared__ float s[]; }", "void k(){   float *const s = DS<float>(); }"},
        rewrite_case{"void k(){ extern __shared__ __attribute__((aligned(8))) unsigned char raw[]; }",
                     "void k(){    unsigned char *const raw = DS<unsigned char>(); }"},
        rewrite_case{"template <class T> void k(){ extern __shared__ T* ps[], *qs[]; }",
                     "template <class T> void k(){   T* *const ps = DS<T *>(), **const qs = DS<T *>(); }"},
        // namespace scope: a variable of each worker thread
        rewrite_case{"__shared__ float g[8];", "static thread_local float g[8];"},
        rewrite_case{"static __shared__ int h;", "static thread_local int h;"},
        rewrite_case{"extern __shared__ float s[], t[];",
                     "   static const struct { operator float*() const { return DS<float>(); } float& operator[](std::size_t i) "
                     "const { return DS<float>()[i]; } template <class U> explicit operator U*() const { return "
                     "reinterpret_cast<U*>(DS<float>()); } } s{}; static const struct { operator float*() const { return "
                     "DS<float>(); } float& operator[](std::size_t i) const { return DS<float>()[i]; } template <class U> "
                     "explicit operator U*() const { return reinterpret_cast<U*>(DS<float>()); } } t{};"}));

// Kernels: the qualifier goes, and each definition names its entry in the table of kernels.
INSTANTIATE_TEST_SUITE_P(
    Kernels, Rewrite,
    testing::Values(
        rewrite_case{"__global__ void k(float* p, int n) { p[n] = 0; }",
                     " void k(float* p, int n) { E<float * p, int n)>(&k)>R p[n] = 0; }"},
        rewrite_case{"__global__ void k(float*); extern \"C\" __global__ void c() {}",
                     " void k(float*); extern \"C\"  void c() { E<)>(&c)>R}"},
        // default arguments leave the type; attributes and the qualifier after the return type
        rewrite_case{"static __global__ __attribute__((noinline)) void k(int n = f(1, 2), float v = 1) {}",
                     "static  __attribute__((noinline)) void k(int n = f(1, 2), float v = 1) { E<int n, float v)>(&k)>R}"},
        rewrite_case{"void __global__ k(std::pair<int, int> p) {}", "void  k(std::pair<int, int> p) { E<std :: pair < int , int > p)>(&k)>R}"},
        // templates: their own parameters (packs, non-types, template templates), explicit
        // specialisations with and without arguments, unnamed parameters given names
        rewrite_case{"template <class T, int N = 4, class... R> __global__ void k(T* p, R... r) {}",
                     "template <class T, int N = 4, class... R>  void k(T* p, R... r) { E<T * p, R ... r)>(&k<T, N, R...>)>R}"},
        rewrite_case{"template <template <class> class C, typename U> __global__ void k(C<U> c) {}",
                     "template <template <class> class C, typename U>  void k(C<U> c) { E<C < U > c)>(&k<C, U>)>R}"},
        rewrite_case{"template <> __global__ void k<float>(float* p) {} template <> __global__ void k(int* p) {}",
                     "template <>  void k<float>(float* p) { E<float * p)>(&k< float >)>R} template <>  void k(int* p) { E<int * p)>(&k)>R}"},
        rewrite_case{"template <class, std::size_t = 2, int> __global__ void k(int* p) {}",
                     "template <class __hostcuda_t1, std::size_t __hostcuda_t2 = 2, int __hostcuda_t3>  void k(int* p) "
                     "{ E<int * p)>(&k<__hostcuda_t1, __hostcuda_t2, __hostcuda_t3>)>R}"},
        rewrite_case{"template __global__ void k<float>(float*);", "template  void k<float>(float*);"},
        // not definitions of kernels: no entry
        rewrite_case{"struct S { friend __global__ void k(S) {} };", "struct S { friend  void k(S) {} };"},
        rewrite_case{"typedef __global__ void (*kernel_t)(int);", "typedef  void (*kernel_t)(int);"}));

// Device, constant and managed variables at namespace scope: each declaration's symbols
// enter the table of symbols by address; functions, declarations of variables defined
// elsewhere, templates and names inside classes or bodies do not.
INSTANTIATE_TEST_SUITE_P(
    Symbols, Rewrite,
    testing::Values(
        rewrite_case{"__device__ int a[4], *b = nullptr;",
                     " int a[4], *b = nullptr; [[maybe_unused]] static const bool __hostcuda_symbol_33 = SY(a), sizeof(a)) && SY(b), sizeof(b));"},
        rewrite_case{"namespace n { __constant__ float3 c = {1, 2, 3}; }",
                     "namespace n {  float3 c = {1, 2, 3}; [[maybe_unused]] static const bool __hostcuda_symbol_47 = SY(c), sizeof(c)); }"},
        rewrite_case{"extern \"C\" { __device__ __managed__ volatile int m; }",
                     "extern \"C\" {   volatile int m; [[maybe_unused]] static const bool __hostcuda_symbol_50 = SY(m), sizeof(m)); }"},
        rewrite_case{"__device__ float f(float x); __host__ __device__ int g() { return 1; } extern __device__ int e;",
                     " float f(float x); __host__  int g() { return 1; } extern  int e;"},
        rewrite_case{"template <class T> __device__ T v; struct S { __device__ int h(); };",
                     "template <class T>  T v; struct S {  int h(); };"},
        rewrite_case{"void k() { auto l = [] __device__ (int x) { return x; }; }",
                     "void k() { auto l = []  (int x) { return x; }; }"}));

// An input that must be refused, with the whole text of the exception: file, line and wording.
// Rewording a message in the translator means changing it here too.
struct error_case {
  const char* input;
  const char* message;
};

class RewriteError : public testing::TestWithParam<error_case> {};

TEST_P(RewriteError, NamesTheUsersFileAndLine) {
  try {
    // The result is dropped because only the exception matters. If nothing is thrown, FAIL records
    // the input and returns from the test.
    hostcuda::translate::rewrite(GetParam().input, "t.cu");
    FAIL() << "no error for " << GetParam().input;
  } catch (const hostcuda::translate::translate_error& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// The reported place follows the line markers. After # 7 "user.cu" the next line counts as 7, so a
// launch two lines further down is reported at user.cu:9. Where several markers precede the error
// the last one holds, which gives b.cu:40. Without a marker the name passed to rewrite is used and
// lines count from 1.
INSTANTIATE_TEST_SUITE_P(
    Refused, RewriteError,
    testing::Values(
        error_case{"void f(){\n k<<<1, 1(p); }", "t.cu:2: error: a kernel launch '<<<' without its closing '>>>'"},
        error_case{"# 7 \"user.cu\"\nvoid f(){\n\n k<<<1, 1>>>; }",
                   "user.cu:9: error: a kernel launch needs its arguments in parentheses after '>>>'"},
        error_case{"# 1 \"a.cuh\" 1\n# 40 \"b.cu\" 2\nvoid f(){ <<<1,1>>>(); }",
                   "b.cu:40: error: cannot find the kernel of this launch"},
        error_case{"void f(){ k<<<>>>(); }", "t.cu:1: error: a kernel launch needs a grid and a block size between '<<<' and '>>>'"},
        error_case{"void k(){ __shared__ int x = 0; }", "t.cu:1: error: a '__shared__' variable cannot have an initializer"},
        error_case{"void k(){ extern __shared__ int s[4]; }",
                   "t.cu:1: error: an 'extern __shared__' declaration must be an array of unknown size, 'name[]'"},
        error_case{"void k(){ __shared__ int; }", "t.cu:1: error: cannot find the name this '__shared__' declaration declares"}));

// Every rewrite keeps each token on its line: the unit's line markers still hold.
TEST(Rewrite, KeepsEveryLineWhereItWas) {
  // The input breaks lines where a rewrite replaces or drops text: inside the chevrons, between
  // two shared variables, between the brackets of s[], and within <<< through a backslash and
  // newline. The marker takes index 0, so an index into lines is also the line number in user.cu.
  const std::string input =
      "# 1 \"user.cu\"\nvoid f() {\n  k<<<\n  dim3(2,\n  2), 4>>>(a,\n b);\n  __shared__ float t[2],\n u;\n"
      "  extern __shared__ int s[\n];\n  q<\\\n<<1,1>>>();\n}\n";
  // Starts with one empty entry and adds another at each newline. The 13 newlines of the input
  // must therefore give 14 entries, the last one empty.
  std::vector<std::string> lines(1);
  for (char c : hostcuda::translate::rewrite(input, "t.cu")) {
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  // A fatal check, because the loop below indexes lines up to 12. It fails if a newline was lost,
  // or if generated text brought in one of its own.
  ASSERT_EQ(lines.size(), 14u);
  const std::pair<std::size_t, const char*> expected[] = {
      {2, "chevron_kernel"}, {3, "dim3(2,"},    {4, "2), 4).launch(a,"}, {5, " b);"}, {6, "(&t)[2] = "},
      {7, "&u = "},        {8, "*const s"},   {9, "dynamic_shared<int>();"},       {10, "q"},
      {11, "1,1).launch();"}, {12, "}"}};
  for (const auto& [line, text] : expected) EXPECT_NE(lines[line].find(text), std::string::npos) << line << ": " << lines[line];
}

}  // namespace
