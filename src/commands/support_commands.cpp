/*
 * Each command hands the context on to the support library and turns the record it gets back into
 * ordered JSON. The map step runs only on success, so the library's error reaches the caller
 * unchanged.
 */
#include "commands/support_commands.hpp"

#include "support/report.hpp"
#include "support/upload.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> generate_support_report(Context& ctx, const Args&) {
  return support::build_support_report(ctx).map([](const support::SupportReportResult& r) { return support::to_json(r); });
}

Result<nlohmann::ordered_json> upload_support_report(Context& ctx, const Args& args) {
  return support::upload_support_report(ctx, args.string("zipPath"), args.optional_string("mcUsername"))
      .map([](const support::SupportUploadResult& r) { return support::to_json(r); });
}

}  // namespace ov::commands
