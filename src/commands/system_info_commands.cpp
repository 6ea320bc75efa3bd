/*
 * Both commands read the machine again on each call and differ only in the record they build;
 * context and arguments go unused.
 */
#include "commands/system_info_commands.hpp"

#include "support/system_info.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> system_info(Context&, const Args&) {
  return support::system_info_record(support::read_machine());
}

Result<nlohmann::ordered_json> get_detailed_system_info(Context&, const Args&) {
  return support::detailed_system_info_record(support::read_machine());
}

}  // namespace ov::commands
