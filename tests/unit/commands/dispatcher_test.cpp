// The command layer: where each command runs, argument errors and their frames, one answer per invocation,
// and the presence commands' state changes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "support/discord_presence.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using nlohmann::json;
using ov::commands::Answer;
using ov::commands::invoke_in_process;
using ov::commands::Runs;
using namespace std::chrono_literals;

// Drives the command layer through invoke_in_process, which returns the answer, and
// invoke_handler, which hands it to a Resolver's callback. Fixture gives each test its own Context
// over a temporary directory; dir is declared before ctx because ctx is built from its path. The
// table tests use the program's own commands, while the Dispatch tests pass kTestTable, whose
// bodies throw or meet at the shared g_gate, to make threads and timing visible. The Presence
// steps run in sequence on one context and read its state after each command.
struct Fixture : ::testing::Test {
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};

  Answer call(std::string_view command, std::string_view args) {
    return invoke_in_process(ctx, command, args);
  }
};

// Shows which side of the Answer is held, for failure messages: ok(false) becomes "ok false" and
// err("x") becomes "error x".
std::string describe(const Answer& a) {
  return a ? "ok " + a->dump() : "error " + a.error();
}

// ok(nullptr) is a success that holds JSON null, which differs both from an error and from the
// std::nullopt used in the table of expected commands.
Answer ok(json v) {
  return Answer(std::move(v));
}
// The tl::unexpected wrapper puts the text on the error side; a bare string could be taken for a
// successful JSON string.
Answer err(std::string_view text) {
  return tl::unexpected(std::string(text));
}

// Every key any command reads, each with a value of the right type: extra keys are ignored by the others.
constexpr const char* kEveryArgument = R"({"request": {"path": "/nowhere"}, "path": "p", "token": "t",
  "encrypted": "e", "encryptedToken": "e", "key": "k", "value": {"a": 1}, "gameDir": null, "platform": "linux",
  "zipPath": "z", "mcUsername": null, "enabled": false})";

using CommandTable = Fixture;

// Compares the command table position by position, so adding, removing or moving a command means
// changing this list as well. Rows with std::nullopt still check the name, the thread and that an
// answer arrives. The launch_minecraft row shows how far the shared arguments carry: their request
// holds only a path, so the command stops at the missing installPath and starts nothing.
TEST_F(CommandTable, EveryCommandRunsWhereTheTableSaysInTheTableOrder) {
  struct Expected {
    const char* name;
    Runs runs;
    std::optional<Answer> answer;  // nothing: the body's own tests check it
  };
  const Runs I = Runs::Inline, T = Runs::Task;
  const std::vector<Expected> expected = {
      {"app_paths", T, std::nullopt},
      {"detect_platform", T, std::nullopt},
      {"check_disk_space", T, std::nullopt},
      {"open_directory", T, std::nullopt},
      {"pick_directory", I, std::nullopt},
      {"calculate_sha256", T, std::nullopt},
      {"encrypt_token", I, std::nullopt},
      {"decrypt_token", I, std::nullopt},
      {"validate_custom_token", I, std::nullopt},
      {"get_token_status", I, std::nullopt},
      {"is_auth_gated_build", I, ok(true)},
      {"local_store_get", I, std::nullopt},
      {"local_store_set", I, std::nullopt},
      {"local_store_delete", I, std::nullopt},
      {"local_store_clear", I, std::nullopt},
      {"detect_game_language", I, ok(nullptr)},
      {"load_cached_signed_manifest", T, std::nullopt},
      {"fetch_bootstrap_manifest", T, std::nullopt},
      {"download_modpack", T, std::nullopt},
      {"sync_modpack", T, std::nullopt},
      {"repair_modpack", T, std::nullopt},
      {"verify_modpack", T, std::nullopt},
      {"installed_modpack_version", T, std::nullopt},
      {"resolve_modpack_install_path", I, std::nullopt},
      {"detect_java_runtimes", T, std::nullopt},
      {"install_java_runtime", T, std::nullopt},
      {"launch_minecraft", T, err("invalid args `request` for command `launch_minecraft`: missing field `installPath`")},
      {"is_minecraft_running", T, ok(false)},
      {"stop_minecraft", T, ok(false)},
      {"check_for_update", T, std::nullopt},
      {"install_update_and_restart", T, std::nullopt},
      {"get_install_location", T, std::nullopt},
      {"generate_support_report", T, std::nullopt},
      {"upload_support_report", T, std::nullopt},
      {"system_info", T, std::nullopt},
      {"get_detailed_system_info", T, std::nullopt},
      {"set_discord_presence_enabled", I, ok(nullptr)},
      {"set_discord_presence_launching", I, ok(nullptr)},
      {"clear_discord_presence", I, ok(nullptr)},
  };

  // No folder picker of the machine may open during the test.
  ov::test::ScopedEnv path("PATH", dir.path().c_str());
  const auto table = ov::commands::command_table();
  // The loop indexes both lists with the same i, so unequal sizes must end the test here.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(table[i].name, want.name);

    // Carries the answer together with the id of the thread that delivered it, which is what tells
    // an inline command from a task afterwards. The future is taken before the command starts,
    // since a task may deliver at once from another thread.
    std::promise<std::pair<Answer, std::thread::id>> delivered;
    auto answer = delivered.get_future();
    ov::commands::Resolver resolver([&](Answer a) {
      delivered.set_value({std::move(a), std::this_thread::get_id()});
    });
    ASSERT_TRUE(ov::commands::invoke_handler(ctx, {want.name, kEveryArgument, resolver}));
    // Has to be checked before the wait below, which would hide an inline command that answered
    // late.
    if (want.runs == Runs::Inline) {
      ASSERT_TRUE(resolver.resolved()) << "an inline command answers before the handler returns";
    }
    // The limit turns a lost answer into a failure after ten seconds; get() alone would block for
    // good.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto [got, thread] = answer.get();
    // Works in both directions: an inline command must answer on this thread, and a task must
    // answer on a different one.
    EXPECT_EQ(thread == std::this_thread::get_id(), want.runs == Runs::Inline);
    if (want.answer) {
      EXPECT_EQ(got, *want.answer) << describe(got);
    }
  }
}

using Arguments = Fixture;

// All rows run in order on one context, so values stored by earlier rows are still there for later
// ones. No row reads one back: both local_store_get rows fail on their arguments.
TEST_F(Arguments, AnswersInTheirFrames) {
  struct Case {
    const char* command;
    std::string args;
    Answer want;
  };
  // The argument object around the value counts as a level of its own: 126 nested arrays plus that
  // object make 127, the deepest text accepted, and one more array reaches 128.
  const std::string deep_value = std::string(126, '[') + std::string(126, ']');  // 127 levels in all
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');    // 128 levels in all
  // In the last row the length 17 is needed because a string built from the bare literal would end
  // at the NUL. The object {"key": "k"} takes 12 bytes, the NUL is byte 13, hence column 13 in the
  // error, and "junk" adds the last four. In the row of 128 bare brackets no key holds the
  // nesting, so the error names the command's own key. The is_auth_gated_build rows succeed even
  // with unreadable text, because that command takes no arguments.
  const std::vector<Case> cases = {
      // names: exact and case-sensitive, named as sent
      {"App_paths", "{}", err("Command App_paths not found")},
      {"app_paths ", "{}", err("Command app_paths  not found")},
      {"nope", "{}", err("Command nope not found")},
      // missing required keys
      {"upload_support_report", "{}",
       err("invalid args `zipPath` for command `upload_support_report`: command upload_support_report "
           "missing "
           "required key zipPath")},
      {"local_store_set", R"({"key": "k"})",
       err("invalid args `value` for command `local_store_set`: command local_store_set missing required key "
           "value")},
      {"local_store_get", R"(["k"])",
       err("invalid args `key` for command `local_store_get`: command local_store_get missing required key "
           "key")},
      // wrong types; a required null is a wrong type
      {"upload_support_report", R"({"zipPath": 3})",
       err("invalid args `zipPath` for command `upload_support_report`: invalid type: integer `3`, expected "
           "a "
           "string")},
      {"set_discord_presence_enabled", R"({"enabled": null})",
       err("invalid args `enabled` for command `set_discord_presence_enabled`: invalid type: null, expected "
           "a "
           "boolean")},
      {"set_discord_presence_enabled", R"({"enabled": "true"})",
       err("invalid args `enabled` for command `set_discord_presence_enabled`: invalid type: a string, "
           "expected "
           "a boolean")},
      {"detect_game_language", R"({"gameDir": 1.5})",
       err("invalid args `gameDir` for command `detect_game_language`: invalid type: floating point `1.5`, "
           "expected a string")},
      {"upload_support_report", R"({"zipPath": "z", "mcUsername": false})",
       err("invalid args `mcUsername` for command `upload_support_report`: invalid type: boolean `false`, "
           "expected a string")},
      // optional keys missing or null read as absent; extra keys are ignored; null is a JSON value
      {"upload_support_report", R"({"zipPath": "z"})", err("Le chemin n'existe pas: z")},
      {"upload_support_report", R"({"zipPath": "z", "mcUsername": null, "other": [1]})",
       err("Le chemin n'existe pas: z")},
      {"detect_game_language", "{}", ok(nullptr)},
      {"detect_game_language", R"({"gameDir": null})", ok(nullptr)},
      {"local_store_set", R"({"key": "k", "value": null})", ok(nullptr)},
      {"is_auth_gated_build", R"({"anything": {"at": ["all"]}})", ok(true)},
      {"is_auth_gated_build", "", ok(true)},
      {"is_auth_gated_build", "not json", ok(true)},
      // request records
      {"open_directory", R"({"request": {"path": "/nowhere", "extra": 1}})", err("Le chemin n'existe pas: /nowhere")},
      {"open_directory", R"({"request": ["/nowhere"]})", err("Le chemin n'existe pas: /nowhere")},
      {"check_disk_space", R"({"request": {}})",
       err("invalid args `request` for command `check_disk_space`: missing field `path`")},
      {"check_disk_space", R"({"request": {"path": 7}})",
       err("invalid args `request` for command `check_disk_space`: invalid type: integer `7`, expected a "
           "string")},
      {"open_directory", R"({"request": ["/x", "/y"]})",
       err("invalid args `request` for command `open_directory`: invalid length 2, expected fewer elements in "
           "array")},
      {"open_directory", R"({"request": null})",
       err("invalid args `request` for command `open_directory`: invalid type: null, expected struct "
           "PathRequest")},
      {"open_directory", R"({"request": []})",
       err("invalid args `request` for command `open_directory`: invalid length 0, expected struct PathRequest "
           "with 1 element")},
      {"sync_modpack", R"({"request": {}})",
       err("invalid args `request` for command `sync_modpack`: missing field `manifest`")},
      // a key given twice, in the argument object or in a path request
      {"sync_modpack", R"({"request": {}, "request": {}})",
       err("invalid args `request` for command `sync_modpack`: duplicate field `request`")},
      {"check_disk_space", R"({"request": {"path": "/a", "path": "/b"}})",
       err("invalid args `request` for command `check_disk_space`: duplicate field `path`")},
      {"open_directory", R"({"request": ["/x"], "request": ["/y"]})",
       err("invalid args `request` for command `open_directory`: duplicate field `request`")},
      {"sync_modpack", R"({"request": []})",
       err("invalid args `request` for command `sync_modpack`: invalid type: an array, expected a "
           "SyncRequest "
           "object")},
      // nesting: 127 levels are read, 128 are refused before parsing, under the key that holds them
      {"local_store_set", R"({"key": "k", "value": )" + deep_value + "}", ok(nullptr)},
      {"local_store_set", R"({"key": "k", "value": )" + too_deep + "}",
       err("invalid args `value` for command `local_store_set`: JSON nested too deeply (128 levels or "
           "more)")},
      {"local_store_set", R"({"key": "k", "value": 1, "j\"unk": )" + too_deep + "}",
       err("invalid args `j\"unk` for command `local_store_set`: JSON nested too deeply (128 levels or "
           "more)")},
      {"local_store_set", std::string(128, '['),
       err("invalid args `key` for command `local_store_set`: JSON nested too deeply (128 levels or more)")},
      {"is_auth_gated_build", R"({"x": )" + too_deep + "}", ok(true)},
      // a raw NUL byte would end the parser's reading early
      {"local_store_get", std::string("{\"key\": \"k\"}\0junk", 17),
       err("invalid args `key` for command `local_store_get`: octet NUL dans le texte JSON à la ligne 1, "
           "colonne 13")},
  };
  for (const Case& c : cases) {
    // The nested rows run to more than 250 characters, so the trace keeps only the first 80;
    // shorter texts appear whole.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 80));
    const Answer got = call(c.command, c.args);
    EXPECT_EQ(got, c.want) << describe(got);
  }
}

// The text breaks off before the value of "key". Only the start of the error is compared, since
// the rest comes from the parser; rfind with position 0 can match nowhere but at the beginning.
TEST_F(Arguments, MalformedTextIsAnArgumentErrorOfTheFirstKey) {
  const Answer got = call("local_store_get", R"({"key": )");
  // Reading error() on a successful answer is undefined, so the test must stop here if the call
  // succeeded.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("invalid args `key` for command `local_store_get`: ", 0), 0u) << got.error();
}

using Handler = Fixture;

// Differs from a real command only in its capital letter. invoke_handler reports the unknown name
// by returning false and leaves the resolver unused, so the caller can still answer it;
// invoke_in_process turns the same case into a "Command ... not found" error.
TEST_F(Handler, UnknownNameIsLeftToTheShellUnanswered) {
  ov::commands::Resolver resolver([](Answer) { FAIL() << "answered"; });
  EXPECT_FALSE(ov::commands::invoke_handler(ctx, {"Is_auth_gated_build", "{}", resolver}));
  EXPECT_FALSE(resolver.resolved());
}

// Bodies under test control, in a table of their own.
struct Gate {
  // Guards arrived and open, which the tests and the command bodies read and change from different
  // threads.
  std::mutex m;
  std::condition_variable cv;
  // Counts the bodies entered since SetUp, so a test can tell that a task is really running.
  int arrived = 0;
  bool open = false;
};
// Outlives every context, whose tasks may still be leaving it when a test ends.
Gate* const g_gate = new Gate;

// Used by two rows of kTestTable, so the same exception is tried both on the caller's thread and
// on a task's.
ov::Result<nlohmann::ordered_json> throws_std(ov::Context&, const ov::commands::Args&) {
  throw std::runtime_error("boom");
}
// An int does not derive from std::exception, so a handler for that type alone would let it
// through.
ov::Result<nlohmann::ordered_json> throws_other(ov::Context&, const ov::commands::Args&) {
  throw 42;
}
// Reports its arrival before it waits, which lets the test act while the body is known to be
// inside. If nobody opens the gate within ten seconds, wait_for returns false and the body ends
// with an error answer, so its thread is not held forever.
ov::Result<nlohmann::ordered_json> waits_for_gate(ov::Context&, const ov::commands::Args&) {
  std::unique_lock lock(g_gate->m);
  ++g_gate->arrived;
  // Wakes everyone, because the test waiting for an arrival and the bodies waiting for the gate
  // share one condition variable.
  g_gate->cv.notify_all();
  if (!g_gate->cv.wait_for(lock, 10s, [] { return g_gate->open; })) return ov::fail("gate never opened");
  return nlohmann::ordered_json("released");
}
// Answers only once a second call has arrived too: both must be running at the same time.
ov::Result<nlohmann::ordered_json> meets_another(ov::Context&, const ov::commands::Args&) {
  std::unique_lock lock(g_gate->m);
  ++g_gate->arrived;
  g_gate->cv.notify_all();
  // The first caller sees arrived == 1 and sleeps, which releases the mutex; the second raises it
  // to 2 and wakes the first. Were the commands run one after the other, the first would time out
  // here with "ran alone".
  if (!g_gate->cv.wait_for(lock, 10s, [] { return g_gate->arrived >= 2; })) return ov::fail("ran alone");
  return nlohmann::ordered_json("met");
}

// Passed as the last argument to invoke_handler or invoke_in_process, it takes the place of the
// program's own table for that call. Calls without it, such as those through Fixture::call, still
// see the real commands.
constexpr std::array<ov::commands::Command, 5> kTestTable{{
    {"throws_inline", Runs::Inline, {}, throws_std},
    {"throws_task", Runs::Task, {}, throws_std},
    {"throws_other", Runs::Inline, {}, throws_other},
    {"waits", Runs::Task, {}, waits_for_gate},
    {"meets", Runs::Task, {}, meets_another},
}};

// Ties each test to the one global gate: closed and reset before the test, opened after it.
struct Dispatch : Fixture {
  Gate& gate = *g_gate;
  // The gate outlives each test, so a count left by an earlier one would break the check for
  // arrived == 1 and would let a single "meets" call pass.
  void SetUp() override {
    std::lock_guard lock(gate.m);
    gate.arrived = 0;
    gate.open = false;
  }
  // Runs after a failed ASSERT too, so a body still waiting is released at once instead of sitting
  // out its ten seconds while the context is being torn down.
  void TearDown() override {
    {
      std::lock_guard lock(gate.m);
      gate.open = true;
    }
    gate.cv.notify_all();
  }
};

// Collects the answers in a vector so that a second one would show up as an extra element in the
// comparison. The mutex is needed because the throws_task answer comes from another thread.
TEST_F(Dispatch, AThrowingBodyIsAnsweredOnceAndTheProcessGoesOn) {
  for (const char* name : {"throws_inline", "throws_task"}) {
    SCOPED_TRACE(name);
    std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> answers;
    ov::commands::Resolver resolver([&](Answer a) {
      std::lock_guard lock(m);
      answers.push_back(std::move(a));
      // Notifying while the lock is held keeps the waiting test from going on, and destroying cv,
      // before this call has returned.
      cv.notify_all();
    });
    ASSERT_TRUE(ov::commands::invoke_handler(ctx, {name, "{}", resolver}, kTestTable));
    std::unique_lock lock(m);
    // For the inline row the answer is already there, so the predicate holds at once and nothing
    // waits.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<Answer>{err("Erreur interne: boom")});
  }
  // A thrown int has no what() text, so the answer carries a fixed message instead.
  EXPECT_EQ(invoke_in_process(ctx, "throws_other", "{}", kTestTable),
            err("Erreur interne: exception inconnue"));
  // Uses the real table on the same context, to show that commands still work after the
  // exceptions.
  EXPECT_EQ(call("is_auth_gated_build", "{}"), ok(true));
}

// Holds the task at the gate while checking that it is unanswered, then opens the gate and expects
// the answer.
TEST_F(Dispatch, ATaskCommandAnswersWhenItEndsNotWhenTheHandlerReturns) {
  std::promise<Answer> delivered;
  auto answer = delivered.get_future();
  ov::commands::Resolver resolver([&](Answer a) { delivered.set_value(std::move(a)); });
  ASSERT_TRUE(ov::commands::invoke_handler(ctx, {"waits", "{}", resolver}, kTestTable));
  {
    std::unique_lock lock(gate.m);
    // Without this wait, an unresolved answer could merely mean that the task had not started. The
    // enclosing block then gives the mutex back, which the body needs in order to go on.
    ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.arrived == 1; }));
  }
  EXPECT_FALSE(resolver.resolved());
  {
    std::lock_guard lock(gate.m);
    // Set under the mutex, so the change cannot fall between the body's test of the flag and its
    // going to sleep, where the wake-up would be lost.
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), ok("released"));
}

TEST_F(Dispatch, TwoTaskCommandsRunAtTheSameTime) {
  // invoke_in_process blocks until its answer is there, so two overlapping calls need two threads.
  // std::launch::async forces them; a deferred call would not start until get() and would run
  // alone.
  auto first =
      std::async(std::launch::async, [&] { return invoke_in_process(ctx, "meets", "{}", kTestTable); });
  auto second =
      std::async(std::launch::async, [&] { return invoke_in_process(ctx, "meets", "{}", kTestTable); });
  EXPECT_EQ(first.get(), ok("met"));
  EXPECT_EQ(second.get(), ok("met"));
}

// The presence commands change only the requested state; the worker is not part of this build.
using Presence = Fixture;

// Every request raises the generation by one, even one that changes nothing else: the sixth step
// finds presence cleared and disabled, leaves it so, and still moves 5 to 6. Enabling turns
// Cleared into Preparing (step two) but keeps Launching (last step). The steps build on each
// other, so their order matters.
TEST_F(Presence, RequestsMoveActivityFlagAndGeneration) {
  struct Step {
    const char* command;
    const char* args;
    int activity;  // index in PresenceState
    std::uint64_t generation;
    bool enabled;
  };
  // Positions of the alternatives in the activity variant; reordering that variant means changing
  // these numbers. No step expects index 2.
  constexpr int kPreparing = 0, kLaunching = 1, kCleared = 3;
  const std::vector<Step> steps = {
      {"clear_discord_presence", "{}", kCleared, 1, false},
      {"set_discord_presence_enabled", R"({"enabled": true})", kPreparing, 2, true},  // Cleared comes back
      {"set_discord_presence_launching", "{}", kLaunching, 3, true},
      {"set_discord_presence_enabled", R"({"enabled": false})", kLaunching, 4, false},  // activity kept
      {"clear_discord_presence", "{}", kCleared, 5, false},
      {"set_discord_presence_enabled", R"({"enabled": false})", kCleared, 6, false},  // stays cleared
      {"set_discord_presence_launching", "{}", kLaunching, 7, false},
      {"set_discord_presence_enabled", R"({"enabled": true})", kLaunching, 8, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args);
    EXPECT_EQ(call(s.command, s.args), ok(nullptr));
    // Taken only after the command has finished and let go at the end of the round, so the next
    // command can change the state.
    auto state = ctx.presence().state.lock();
    EXPECT_EQ(static_cast<int>(state->activity.index()), s.activity);
    EXPECT_EQ(state->generation, s.generation);
    EXPECT_EQ(state->enabled, s.enabled);
  }
}

// Clearing and closing an open connection at exit runs against the Discord stand-in (discord_presence_test).
TEST_F(Presence, ShutdownWithoutAConnectionOnlyClearsTheRequest) {
  // A separate object that no command has touched, so a generation of 1 can come only from the
  // shutdown.
  ov::DiscordPresence without_connection;
  ov::presence_shutdown(without_connection);
  EXPECT_EQ(without_connection.state.lock()->generation, 1u);
}

}  // namespace
