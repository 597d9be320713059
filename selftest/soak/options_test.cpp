// hook_soak's command line read in this process: the refusals with their reasons, the replay
// command that reads back as the same sequence, and the shrink time a CLI's speed gives.
#include "soak/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "selftest/soak/blackbox/soak_run.h"
#include "selftest/support/scratch_directory.h"

namespace {

using namespace selftest::soak_runs;

// One row of the refusal table: a command line, and how the reason for refusing it must begin.
struct Refusal {
  // Holds at least one word, since a failed check prints arguments[0].
  std::vector<std::string> arguments;
  // Compared with starts_with, so a row may stop early: the one for '--agents 100' ends at "(was
  // '100': " and leaves the parser's own explanation open. An empty message would match every
  // error.
  std::string message;
};

TEST(HookSoakOptions, RefusesBadValuesWithTheirReason) {
  // Each row must reach the check it names. '--shard 1/2' alone is refused for want of --duration,
  // so the rows on the K/N form pass '--duration 5' first: 3/2 has K above N, 0/2 has K below 1, 2
  // has no slash and 1/1001 has N above 1000. An empty word after --seed is a value that is no
  // number, while --seed as the last word is a missing argument.
  const std::vector<Refusal> refusals = {
      {{"--steps", "0"}, "argument for --steps must be a number from 1 to 50000 (was '0')"},
      {{"--steps=many"},
       "argument for --steps must be a number from 1 to 50000 (was 'many': invalid digit found "
       "in string)"},
      {{"--agents", "100"}, "argument for --agents must be a number from 1 to 99 (was '100': "},
      {{"--threads", "-1"}, "argument for --threads must be a number from 1 to 16 (was '-1': "},
      {{"--kill", "101"}, "argument for --kill must be a number from 0 to 100 (was '101': "},
      {{"--seed", ""}, "argument for --seed must be a number (was '': "},
      {{"--seed"}, "Argument to option 'seed' missing"},
      {{"--kill", "5", "--kill", "6"}, "Option 'kill' given more than once"},
      {{"--max-body", "63"},
       "argument for --max-body must be a number from 64 to 16777216 (was '63')"},
      {{"--run-limit", "0"}, "argument for --run-limit must be a number from 1 to 3600 (was '0')"},
      {{"--busy-wait=3601"},
       "argument for --busy-wait must be a number from 1 to 3600 (was '3601'"},
      {{"--host=yes"}, "Option 'host' takes no value"},
      {{"--host", "--host"}, "Option 'host' given more than once"},
      {{"--speed", "1"}, "Unrecognized option: 'speed'"},
      {{"fast"}, "unexpected argument 'fast'"},
      {{"--duration", "0"}, "argument for --duration must be a number from 1 to 604800 (was '0')"},
      {{"--duration=1h"}, "argument for --duration must be a number from 1 to 604800 (was '1h': "},
      {{"--jobs", "0"}, "argument for --jobs must be a number from 1 to 256 (was '0')"},
      {{"--jobs", "257"}, "argument for --jobs must be a number from 1 to 256 (was '257': "},
      {{"--jobs"}, "Argument to option 'jobs' missing"},
      {{"--format", "xml"}, "argument for --format must be 'text' or 'json' (was 'xml')"},
      {{"--format=json", "--format=text"}, "Option 'format' given more than once"},
      {{"--format"}, "Argument to option 'format' missing"},
      {{"--skip-promise", "shown-twice"},
       "argument for --skip-promise must be the name of a promise (--list-promises gives them) "
       "(was 'shown-twice')"},
      {{"--skip-promise"}, "Argument to option 'skip-promise' missing"},
      {{"--cli="}, "argument for --cli must be the path of an executable file (was '')"},
      {{"--replay", "a.json", "--replay", "b.json"}, "Option 'replay' given more than once"},
      {{"--without", "utf8"},
       "argument for --without must be a class of input: broken-utf8, long-bodies, seeded-rows, "
       "kills, session-moves, races, held-spool, floods, leftover-spools, torn-cache, "
       "blocked-cache, foreign-schema, empty-sessions, no-home, long-paths, unreadable-bodies, "
       "late-host, first-deliveries, wide-names, control-names, pauses, refused-deliveries, "
       "limit-sizes, control-sweep, foreign-files, shared-files, other-outputs, long-records or "
       "kept-inputs (was 'utf8')"},
      {{"--without=Races"}, "argument for --without must be a class of input: "},
      {{"--without"}, "Argument to option 'without' missing"},
      {{"--shrink-time", "0"},
       "argument for --shrink-time must be a number from 1 to 86400 (was '0')"},
      {{"--shrink-time", "1m"}, "argument for --shrink-time must be a number from 1 to 86400 "},
      {{"--shrink-time=5", "--shrink-time=6"}, "Option 'shrink-time' given more than once"},
      {{"--no-shrink=yes"}, "Option 'no-shrink' takes no value"},
      {{"--shard", "1/2"}, "--shard splits the seeds of a timed run: it needs --duration"},
      {{"--duration", "5", "--shard", "3/2"},
       "argument for --shard must be K/N, shard K of N, with 1 <= K <= N <= 1000 (was '3/2')"},
      {{"--duration", "5", "--shard", "0/2"}, "argument for --shard must be K/N"},
      {{"--duration", "5", "--shard", "2"}, "argument for --shard must be K/N"},
      {{"--duration", "5", "--shard", "1/1001"}, "argument for --shard must be K/N"},
      {{"--duration", "5", "--shard", "1/-2"}, "argument for --shard must be K/N"},
      {{"--check-messages", "0"},
       "argument for --check-messages must be a number from 1 to 1000000 (was '0')"},
      {{"--keep-dir="}, "argument for --keep-dir must be the path of a folder (was '')"},
      {{"--keep-dir", "a", "--keep-dir", "b"}, "Option 'keep-dir' given more than once"},
      {{"--check-bytes", "1KiB"},
       "argument for --check-bytes must be a number from 1 to 1073741824 (was '1KiB': "},
  };
  for (const Refusal& refusal : refusals) {
    // The second argument is the seed taken when the command line gives none; no row here depends
    // on it.
    soak::OptionsOutcome outcome = soak::parse_options(refusal.arguments, 0);
    // The pointer leads into outcome, which is why the result is kept in a local. It is null when
    // the arguments were accepted.
    const auto* error = std::get_if<soak::OptionError>(&outcome);
    // Must be an ASSERT, because the next line dereferences error. The first row wrongly accepted
    // therefore ends the test, and the rows after it are not tried.
    ASSERT_NE(error, nullptr) << refusal.arguments[0];
    EXPECT_TRUE(error->message.starts_with(refusal.message)) << error->message;
  }
}

// The replay command carries every option that shapes the sequence, and only those: read back,
// it gives the same sequence, without a duration or jobs.
TEST(HookSoakOptions, TheReplayCommandReadsBackAsTheSameSequence) {
  // The empty row takes its seed from the fallback. The third sets a duration, jobs and a format,
  // which a replay must drop. The rows that repeat shown-once and races show that --skip-promise
  // and --without may be given again, unlike the options refused above as given more than once.
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"--seed", "12", "--host", "--max-body=100", "--busy-wait", "9"},
      {"--kill", "0", "--run-limit", "20", "--duration", "30", "--jobs", "4", "--format", "json"},
      {"--skip-promise", "shown-once", "--skip-promise=idle-prints-nothing", "--skip-promise",
       "shown-once"},
      {"--without", "races", "--without=broken-utf8", "--without", "races", "--shrink-time", "30",
       "--no-shrink"},
      {"--check-messages", "20", "--check-bytes=4096", "--without", "control-names"},
  };
  for (const std::vector<std::string>& arguments : command_lines) {
    // std::get throws if the line was refused, which fails the test. The fallback seed is 77 here
    // and 0 when the replay is read, so a replay that forgot --seed would come back with 0 and
    // fail the seed comparison.
    auto first = std::get<soak::Options>(soak::parse_options(arguments, 77));
    std::string replay = soak::replay_arguments(first);
    auto again = std::get<soak::Options>(soak::parse_options(words_of(replay), 0));
    // Equal text is not enough: an option dropped by replay_arguments would be missing from both
    // strings, and they would still agree. The field comparisons below catch that, so a new option
    // that shapes the sequence needs one too.
    EXPECT_EQ(soak::replay_arguments(again), replay);
    EXPECT_EQ(again.plan.seed, first.plan.seed) << replay;
    EXPECT_EQ(again.plan.host_profile, first.plan.host_profile) << replay;
    EXPECT_EQ(again.plan.max_body, first.plan.max_body) << replay;
    EXPECT_EQ(again.busy_wait, first.busy_wait) << replay;
    EXPECT_EQ(again.plan.skipped_promises, first.plan.skipped_promises) << replay;
    EXPECT_EQ(again.plan.left_out, first.plan.left_out) << replay;
    EXPECT_EQ(again.shrink_time, first.shrink_time) << replay;
    EXPECT_EQ(again.shrink, first.shrink) << replay;
    EXPECT_EQ(again.plan.share.messages, first.plan.share.messages) << replay;
    EXPECT_EQ(again.plan.share.bytes, first.plan.share.bytes) << replay;
    EXPECT_FALSE(again.duration || again.jobs) << replay;
  }
  // With nothing given, the seed and the numeric defaults are still written out, so the replay
  // does not lean on the defaults of the program that reads it. Changing one of these defaults, or
  // the order of the options, means changing both expected strings.
  EXPECT_EQ(soak::replay_arguments(std::get<soak::Options>(soak::parse_options({}, 77))),
            "--seed 77 --steps 1500 --agents 3 --threads 2 --kill 5 --max-body 65536 "
            "--run-limit 5 --busy-wait 5");
  // Classes come out in the order given, races before broken-utf8, and '--without=broken-utf8' is
  // written back as two words.
  EXPECT_EQ(
      soak::replay_arguments(std::get<soak::Options>(soak::parse_options(
          {"--without", "races", "--without=broken-utf8", "--shrink-time", "30", "--no-shrink"},
          77))),
      "--seed 77 --steps 1500 --agents 3 --threads 2 --kill 5 --max-body 65536 --run-limit 5 "
      "--busy-wait 5 --shrink-time 30 --no-shrink --without races --without broken-utf8");
}

TEST(HookSoakCli, ReplayCommandCarriesTheCliGiven) {
  // The space in the path is the point: without the quotes the replay would split it into two
  // words. The seed 3 comes from the fallback.
  auto options = std::get<soak::Options>(soak::parse_options({"--cli", "/opt/my vorn"}, 3));
  EXPECT_TRUE(soak::replay_arguments(options).starts_with("--cli \"/opt/my vorn\" --seed 3 "))
      << soak::replay_arguments(options);
}

// The one judge of a folder that --keep-dir and --examples write into: there, a folder, and one
// a file can be made in, which leaves nothing of the trial behind.
TEST(HookSoakOptions, AFolderToKeepFilesInMustBeThereAndWritable) {
  selftest::ScratchDirectory scratch("hook_soak_folder.");
  const std::filesystem::path file = scratch.path() / "file";
  // The temporary stream is closed at the end of this statement, so the file is on disk before any
  // row is checked.
  std::ofstream(file) << "not a folder";
  struct Row {
    std::filesystem::path folder;
    // Empty when the folder can be used.
    std::optional<std::string> refusal;
  };
  // A path below a regular file counts as missing, not as a file in the way, and so does one whose
  // parent is missing.
  for (const Row& row :
       {Row{scratch.path() / "missing", "does not exist"},
        Row{scratch.path() / "missing" / "deeper", "does not exist"}, Row{file, "is not a folder"},
        Row{file / "below", "does not exist"}, Row{scratch.path(), std::nullopt}}) {
    EXPECT_EQ(soak::usable_folder_refusal(row.folder), row.refusal) << row.folder;
  }
  // Only "file" may be left. A trial file not removed, or a missing folder created by the check,
  // would make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A slower CLI gets the runs a quick one gets in the default shrink time, within a cap; a shrink
// time given is kept whatever the CLI's speed.
TEST(HookSoakOptions, TheDefaultShrinkTimeGrowsWithTheCliTypicalRun) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  soak::Options defaults = std::get<soak::Options>(soak::parse_options({}, 0));
  struct Row {
    milliseconds typical_run;
    seconds shrink_time;
  };
  // The rows fit 9 seconds of shrinking for each millisecond of a typical run, held between 90 and
  // 900: 20 ms gives 180, 3 ms would give 27 but gets 90, and 2000 ms would give 18000 but gets
  // 900. The rows of 10 and 100 ms sit exactly on the two bounds.
  for (Row row : {Row{milliseconds(3), seconds(90)}, Row{milliseconds(10), seconds(90)},
                  Row{milliseconds(20), seconds(180)}, Row{milliseconds(100), seconds(900)},
                  Row{milliseconds(2000), seconds(900)}}) {
    EXPECT_EQ(soak::shrink_time_for(defaults, row.typical_run), row.shrink_time)
        << row.typical_run.count() << " ms";
  }
  soak::Options given = std::get<soak::Options>(soak::parse_options({"--shrink-time", "30"}, 0));
  // At 100 ms the default would be 900 seconds, and 30 is below even the smallest default, so
  // neither the speed nor the lower bound touches a time that was given.
  EXPECT_EQ(soak::shrink_time_for(given, milliseconds(100)), seconds(30));
  EXPECT_EQ(soak::replay_arguments(given).find("--shrink-time 30") != std::string::npos, true);
  // A time that was not given stays out of the replay, so the run that reads it is again free to
  // fit the time to its CLI's speed.
  EXPECT_EQ(soak::replay_arguments(defaults).find("--shrink-time"), std::string::npos);
}

}  // namespace
