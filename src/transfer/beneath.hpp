// Opening a path below an open folder without following any link on the way, not even the last part.
#pragma once

#include <cstddef>
#include <string>

namespace ov::transfer {

// `relative` below `dir` as an O_PATH descriptor, or -errno: -ELOOP where a part is a link, -EXDEV where a
// part would leave `dir` (the part-at-a-time walk refuses every ".."), -ENOTDIR where a part before the last
// is not a folder. One walk of the kernel's with openat2(2); where the kernel lacks it or a sandbox refuses
// it, the same walk a part at a time.
int open_beneath(int dir, const std::string& relative, bool folder = false);

// The part-at-a-time walk on its own, with the answers of the kernel's. `reached`, when given, is set to the
// number of parts the walk came to, the one that ended it included: on -ELOOP the link is that part.
int open_beneath_by_parts(int dir, const std::string& relative, bool folder = false,
                          std::size_t* reached = nullptr);

#ifdef OV_TEST_PROFILE
// Makes open_beneath take `error` as openat2's answer without calling it; 0 gives the kernel's answer back.
void set_openat2_error(int error);
#endif

}  // namespace ov::transfer
