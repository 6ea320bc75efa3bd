/*
 * Turns a command's JSON argument text into typed values, guided by its list of ArgSpec.
 * extract_args screens the raw text, parses it while watching for repeated keys, then passes each
 * declared argument through read_value into an Args. The depth scan has to come before the parse,
 * because it exists to stop deep text before a tree is built. Bad input comes back as an error
 * naming the command and an argument, whereas a command that asks Args for an undeclared key or
 * another type gets an exception.
 */
#include "commands/command_args.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/core.h>

#include "platform/json/from_nlohmann.hpp"
#include "platform/json/json_util.hpp"
#include "platform/json/record_reader.hpp"

namespace ov::commands {

// {"path": string}, or an array of that one string.
constexpr ov::json::Field<PathRequest> kPathRequestFields[] = {
    ov::json::field<&PathRequest::path>("path", ov::json::Presence::Required),
};
constexpr ov::json::RecordSpec<PathRequest> kPathRequestSpec{"PathRequest", kPathRequestFields};
const ov::json::RecordSpec<PathRequest>& record_spec(std::type_identity<PathRequest>) {
  return kPathRequestSpec;
}

namespace {

using Json = nlohmann::json;

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", ov::json::describe_value(found), expected);
}

std::string expected_of(const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Json:
      return "any JSON value";
    case ArgType::PathRequest:
      return "struct PathRequest";
    case ArgType::Record:
      if (spec.rules == RecordRules::Strict) return fmt::format("struct {}", spec.record);
      return fmt::format("a {} object", spec.record);
  }
  return "a value";
}

Result<PathRequest> read_path_request(const Json& value) {
  return ov::json::read_value<PathRequest>(ov::json::from_nlohmann(value));
}

// A case that breaks out of the switch has met the wrong type and shares the error at the end.
// Errors from the path request reader are returned as they are.
Result<Args::Value> read_value(const ArgSpec& spec, const Json& value) {
  switch (spec.type) {
    case ArgType::String:
      if (!value.is_string()) break;
      return Args::Value(value.get<std::string>());
    case ArgType::Boolean:
      if (!value.is_boolean()) break;
      return Args::Value(value.get<bool>());
    case ArgType::Json:
      return Args::Value(value);
    case ArgType::PathRequest:
      return read_path_request(value).map([](PathRequest r) { return Args::Value(std::move(r)); });
    // An array passes under Strict only; UniqueKeys and ObjectOnly both insist on an object.
    case ArgType::Record:
      // The command's record reader takes it from there.
      if (!value.is_object() && !(spec.rules == RecordRules::Strict && value.is_array())) break;
      return Args::Value(value);
  }
  return fail(invalid_type(value, expected_of(spec)));
}

// The top-level key whose value reaches `limit` levels of nesting (the argument object itself being the
// first), found without building a tree. Nothing when the text stays below the limit; an empty key when the
// limit is reached outside any key's value.
std::optional<std::string> too_deep_key(std::string_view text, std::size_t limit) {
  // One pass tracks strings and brackets, so brackets inside a string do not count. With a limit
  // of 3, {"a":[[1]]} reaches depth 1 at the brace, takes "a" as key at the colon, and reaches 3
  // at the second bracket, so the result is a.
  std::size_t depth = 0;
  bool top_is_object = false;
  bool in_string = false;
  bool escaped = false;
  std::size_t string_begin = 0;
  std::string_view last_string;
  std::string_view key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash covers just the next character, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        // The quotes are kept, so that the key can later be decoded as a JSON string of its own.
        last_string = text.substr(string_begin, i + 1 - string_begin);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_begin = i;
        break;
      case ':':
        // Colons at deeper levels leave the key alone, so it goes on naming the top-level argument
        // being scanned.
        if (depth == 1 && top_is_object) key = last_string;
        break;
      case '[':
      case '{':
        if (depth == 0) top_is_object = c == '{';
        if (++depth >= limit) {
          if (key.empty()) return std::string();
          try {
            return Json::parse(key).get<std::string>();
          } catch (const Json::exception&) {
            // A key with a bad escape cannot be decoded, so its raw text without the quotes is
            // given instead.
            return std::string(key.substr(1, key.size() - 2));
          }
        }
        break;
      case ']':
      case '}':
        // The depth is unsigned and would wrap on a stray closing bracket. Malformed text is not
        // reported here but left to the parser.
        if (depth > 0) --depth;
        // Back at depth 1 the value has ended, and its key must not be blamed for what follows.
        if (depth == 1) key = {};
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

struct DuplicateKey {
  std::string argument;
  std::string key;
};

// Parses the argument text, noting the first key given twice in the argument object itself or in one object
// inside a strict record argument (the parsed value keeps only one of them), for commands taking such a
// record.
Json parse_noting_duplicates(std::string_view text, std::span<const ArgSpec> specs,
                             std::optional<DuplicateKey>& duplicate) {
  const auto strict = [](const ArgSpec& s) {
    return s.type == ArgType::PathRequest ||
           (s.type == ArgType::Record && s.rules != RecordRules::ObjectOnly);
  };
  const auto is_record = [&](const std::string& key) {
    return std::any_of(specs.begin(), specs.end(), [&](const ArgSpec& s) { return strict(s) && s.key == key; });
  };
  // Without an argument that needs the check, a plain parse is enough, and repeated top-level keys
  // go unreported too.
  if (std::none_of(specs.begin(), specs.end(), strict)) return Json::parse(text);
  std::string argument;
  bool in_record = false;
  std::set<std::string> arguments;
  // One set of keys for each object now open, so the same key in a nested or neighbouring object
  // is no duplicate. In {"request":{"a":1,"b":{"a":2}}} nothing is noted; a second "a" beside the
  // first would be noted under request.
  std::vector<std::set<std::string>> open_objects;
  auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    // The parser reports the keys of the outermost object at depth 1, so each such key starts a
    // new argument and resets the tracking.
    if (event == Event::key && depth == 1) {
      argument = parsed.get<std::string>();
      if (!arguments.insert(argument).second && !duplicate) duplicate = DuplicateKey{argument, argument};
      in_record = is_record(argument);
      open_objects.clear();
    } else if (!in_record || depth < 1) {
    } else if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && !duplicate) {
      std::string key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second) duplicate = DuplicateKey{argument, std::move(key)};
    }
    // Returning false would drop the value from the parsed result; this callback only observes.
    return true;
  };
  return Json::parse(text, note);
}

template <class T>
const T& get_as(const Args::Value& value, std::string_view key) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  throw std::logic_error(fmt::format("argument `{}` read with another type", key));
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

const Args::Value& Args::find(std::string_view key) const {
  // The first match wins and set only appends, so setting a key again would not replace its
  // earlier value.
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("argument `{}` not declared", key));
}

const std::string& Args::string(std::string_view key) const {
  return get_as<std::string>(find(key), key);
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  const Value& v = find(key);
  // An absent optional argument is stored as monostate, so it differs from an undeclared key, for
  // which find throws.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return get_as<std::string>(v, key);
}

bool Args::boolean(std::string_view key) const {
  return get_as<bool>(find(key), key);
}

const nlohmann::json& Args::json(std::string_view key) const {
  return get_as<nlohmann::json>(find(key), key);
}

const PathRequest& Args::path_request(std::string_view key) const {
  return get_as<PathRequest>(find(key), key);
}

void Args::set(std::string_view key, Value value) {
  values_.emplace_back(std::string(key), std::move(value));
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<Args> extract_args(std::string_view command, std::span<const ArgSpec> specs,
                          std::string_view args_json) {
  Args args;
  // A command without arguments never has its text looked at, even if malformed. This return also
  // guarantees that specs.front() exists below.
  if (specs.empty()) return args;

  Json object = Json::object();
  if (!is_blank(args_json)) {
    if (Status clean = ov::json::refuse_nul(args_json); !clean) {
      // A fault of the text as a whole belongs to no particular key, so it is reported under the
      // first declared argument.
      return fail(invalid_args_text(command, specs.front().key, clean.error().text()));
    }
    if (auto deep = too_deep_key(args_json, ov::json::kMaxDepth)) {
      const std::string_view key = deep->empty() ? specs.front().key : std::string_view(*deep);
      return fail(invalid_args_text(command, key, "JSON nested too deeply (128 levels or more)"));
    }
    std::optional<DuplicateKey> duplicate;
    try {
      object = parse_noting_duplicates(args_json, specs, duplicate);
    } catch (const Json::exception& e) {
      return fail(invalid_args_text(command, specs.front().key, e.what()));
    }
    if (duplicate && object.is_object()) {
      return fail(invalid_args_text(command, duplicate->argument, "duplicate field `" + duplicate->key + "`"));
    }
  }

  for (const ArgSpec& spec : specs) {
    // Stays null when the text is not an object, so a required argument is then reported as
    // missing.
    const Json* value = nullptr;
    if (object.is_object()) {
      const auto it = object.find(spec.key);
      if (it != object.end()) value = &*it;
    }
    // A missing or null optional argument is absent; a required null is a value of the wrong type.
    if (value == nullptr || (!spec.required && value->is_null())) {
      if (spec.required) {
        return fail(invalid_args_text(command, spec.key,
                                      fmt::format("command {} missing required key {}", command, spec.key)));
      }
      // The key is still recorded, so that optional_string finds it and returns nothing instead of
      // throwing.
      args.set(spec.key, std::monostate{});
      continue;
    }
    auto read = read_value(spec, *value);
    if (!read) return fail(invalid_args_text(command, spec.key, read.error().text()));
    args.set(spec.key, std::move(*read));
  }
  return args;
}

}  // namespace ov::commands
