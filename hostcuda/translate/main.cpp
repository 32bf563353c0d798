// SPDX-License-Identifier: Apache-2.0
// hostcuda_translate INPUT -o OUTPUT: rewrites a preprocessed CUDA translation unit (as
// `g++ -E` writes it, line markers included) into host C++ for the host compiler.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "rewriter.hpp"

namespace {

int usage() {
  std::cerr << "usage: hostcuda_translate INPUT -o OUTPUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "-o" && k + 1 < argc)
      output = argv[++k];
    else if (input.empty() && !arg.empty() && arg[0] != '-')
      input = arg;
    else
      return usage();
  }
  if (input.empty() || output.empty()) return usage();
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": error: cannot read the file\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string translated;
  try {
    translated = hostcuda::translate::rewrite(text.str(), input);
  } catch (const hostcuda::translate::translate_error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out << translated;
  if (!out.flush()) {
    std::cerr << output << ": error: cannot write the file\n";
    return 1;
  }
  return 0;
}
