// The arguments of a command: what each one reads, and their extraction from the page's JSON argument text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"

namespace ov::commands {

enum class ArgType {
  String,
  Boolean,
  Json,         // any JSON value, null included
  PathRequest,  // {"path": string} or ["<path>"], read by the JSON record reader
  Record,       // a request record read by the command; a JSON object unless its rules say more
};

// How the value of a Record argument is taken.
enum class RecordRules {
  ObjectOnly,  // a JSON object
  UniqueKeys,  // a JSON object, no object inside it holding a key twice
  Strict,      // a JSON object or array, no object inside it holding a key twice
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required = true;
  std::string_view record = {};  // the record's name, for ArgType::Record
  RecordRules rules = RecordRules::ObjectOnly;
};

struct PathRequest {
  std::string path;
};
// The field table of PathRequest, read by the JSON record reader.
const ov::json::RecordSpec<PathRequest>& record_spec(std::type_identity<PathRequest>);

// The extracted values of one invocation, by key. Asking for a key the command does not declare, or with
// another type, is a programming error and throws.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, nlohmann::json, PathRequest>;

  const std::string& string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const nlohmann::json& json(std::string_view key) const;  // ArgType::Json and ArgType::Record
  const PathRequest& path_request(std::string_view key) const;

  void set(std::string_view key, Value value);

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string, Value>> values_;
};

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Reads every declared argument from the argument text. The first failure is the argument error of its key.
// An empty text is an empty object; a text that is not an object has no keys. A text nested 128 levels deep
// is refused before a tree is built, under the top-level key whose value is that deep.
Result<Args> extract_args(std::string_view command, std::span<const ArgSpec> specs,
                          std::string_view args_json);

}  // namespace ov::commands
