// tarnwick-catalogue-cells            prints the page's module of shared cells
// tarnwick-catalogue-cells --write F  writes it to F
// tarnwick-catalogue-cells --check F  ends with 1, naming the first line that
//                                     differs, when F is not that module
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "catalogue_cells/catalogue_cells.h"

namespace {

int check(const std::string& file, const std::string& want) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": cannot be read\n";
    return 1;
  }
  std::ostringstream have;
  have << in.rdbuf();
  if (have.str() == want) return 0;
  std::istringstream a(have.str()), b(want);
  std::string la, lb;
  int line = 1;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;  // only the last line's end differs
    if (!more_a || !more_b || la != lb) break;
    ++line;
  }
  std::cerr << file << " no longer matches the catalogues, from line " << line
            << " on:\n  committed: " << (a ? la : "(end of file)")
            << "\n  catalogue: " << (b ? lb : "(end of file)") << "\nRegenerate it with "
            << tarnwick::kCatalogueCellsCommand << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string module = tarnwick::catalogue_cells_module();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 1) {
    std::cout << module;
    return std::cout.good() ? 0 : 1;
  }
  if (argc == 3 && mode == "--check") return check(argv[2], module);
  if (argc == 3 && mode == "--write") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << module;
    out.close();
    if (!out) {
      std::cerr << argv[2] << ": cannot be written\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: tarnwick-catalogue-cells [--write FILE | --check FILE]\n";
  return 2;
}
