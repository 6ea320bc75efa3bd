#include "lib.hpp"

namespace ov {

int run() { return 0; }

}  // namespace ov
