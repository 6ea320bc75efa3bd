// Process entry: no command line is read.
#include <cstdlib>

#include "lib.hpp"

int main() { std::exit(ov::run()); }
