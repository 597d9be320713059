/*
 * Turns a command line into an Options value, and an Options value back into the command line that
 * repeats the run, both from one table of rows that also gives the help its list of options.
 * parse_options first calls the setters of the rows with a numeric default, then lets read_option
 * find the row of an argument and set_value check and store its value; the first refusal ends the
 * reading as an OptionError. replay_arguments walks the same rows through their getters, so a
 * row's setter and getter must agree. Two further functions try out a folder by writing into it
 * and scale the shrink time to the CLI's speed.
 */
#include "soak/options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/escaped_bytes.h"
#include "harness/number.h"
#include "io/descriptor.h"
#include "io/os_error.h"
#include "soak/promises/promises.h"

namespace soak {
namespace {

// The longest line filled may build, counted without its newline. A single word too long for it
// still goes out whole.
constexpr std::size_t help_width = 80;
// The column where an option's help begins. The lines for --help and --version in help_text are
// padded to it by hand, so they must change along with it.
constexpr std::size_t help_indent = 24;

// One option of the command line: the parser, the help text and the replay command read it.
struct OptionRow {
  // Without the leading dashes: read_option strips them before the lookup, and the help, the
  // refusals and the replay command put them back where they show them.
  std::string_view name;
  // Empty for a flag.
  std::string_view placeholder = {};
  // A number from `minimum` to `maximum`; a maximum of 0 for a value that is not a number.
  std::uint64_t minimum = 0;
  // The largest 64-bit value stands for no bound worth telling: range_text then says just "a
  // number", and option_help leaves the range out.
  std::uint64_t maximum = 0;
  std::string_view help = {};
  // Set before the command line is read; without it, `default_text` says what happens instead.
  std::optional<std::uint64_t> default_value = {};
  // Only the help prints it and no setter runs for it, so the words have to follow what the
  // program does when the option is missing.
  std::string_view default_text = {};
  // Said after the range and the default.
  std::string_view note = {};
  // The replay command carries it.
  bool replayed = false;
  // May be given more than once, each value adding to the ones before.
  bool repeatable = false;
  // A number's, or a flag's (1).
  void (*set)(Options& options, std::uint64_t value) = nullptr;
  // The value the replay command gives it: a flag's is 0 or 1.
  std::uint64_t (*get)(const Options& options) = nullptr;
  // A value that is not a number: set it, or say what it must be.
  std::optional<std::string> (*set_text)(Options& options, std::string_view value) = nullptr;
  // The values the replay command gives an option that is not a number, or a number that it
  // carries only away from its default, one option each.
  std::vector<std::string> (*get_texts)(const Options& options) = nullptr;
};

// The setters from here to set_replay share one contract: on success they store the value and
// return nothing; on refusal they leave the options as they were and return the end of a sentence,
// which set_value puts after "argument for --format" or the like. The match here is exact, so
// "JSON" is refused.
std::optional<std::string> set_format(Options& options, std::string_view value) {
  if (value != "text" && value != "json") return "must be 'text' or 'json'";
  options.format = value == "json" ? OutputFormat::json : OutputFormat::text;
  return std::nullopt;
}

// Tokens have six digits: the most steps times the most threads stays below a million messages.
std::optional<std::string> set_cli(Options& options, std::string_view value) {
  // An empty value gets here from "--cli=" or from an empty argument. Nothing else is tested at
  // this point, not even whether the file exists; the other path setters below work the same way.
  if (value.empty()) return "must be the path of an executable file";
  options.cli = std::string(value);
  return std::nullopt;
}

// Adds to the list instead of replacing it, since the option may be given several times. An
// unknown name is refused, so a mistyped one can't pass as a promise that was skipped.
std::optional<std::string> set_skipped_promise(Options& options, std::string_view value) {
  if (promise_named(value) == nullptr) {
    return "must be the name of a promise (--list-promises gives them)";
  }
  std::vector<std::string>& skipped = options.plan.skipped_promises;
  // A name given twice is kept once and is no error, so the replay command carries it once too, in
  // the order the names first came.
  if (std::find(skipped.begin(), skipped.end(), value) == skipped.end()) {
    skipped.emplace_back(value);
  }
  return std::nullopt;
}

// "a, b or c" of the classes --without knows.
std::string class_names() {
  std::string text;
  std::span<const InputClassRow> rows = input_classes();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // The separator goes before each name but the first: with three rows, index 1 gets a comma,
    // and index 2, where index + 1 equals the size, gets " or ".
    if (index > 0) text += index + 1 == rows.size() ? " or " : ", ";
    text += rows[index].name;
  }
  return text;
}

// Works like set_skipped_promise, but stores the enum value the name stands for. The refusal lists
// the names input_classes gives, so a new class shows up in it without a change here.
std::optional<std::string> set_left_out(Options& options, std::string_view value) {
  std::optional<InputClass> input_class = input_class_named(value);
  if (!input_class) return "must be a class of input: " + class_names();
  std::vector<InputClass>& left_out = options.plan.left_out;
  if (std::find(left_out.begin(), left_out.end(), *input_class) == left_out.end()) {
    left_out.push_back(*input_class);
  }
  return std::nullopt;
}

// Reads K/N strictly: "3/8" is stored as shard 3 of 8, while "3", "/8", "0/8", "9/8" and "3/1001"
// are refused with one and the same sentence.
std::optional<std::string> set_shard(Options& options, std::string_view value) {
  constexpr std::size_t most_shards = 1000;
  // Splits at the first slash. A second one lands in the count and fails there as a character that
  // is no digit, so "1/2/3" is refused.
  std::size_t slash = value.find('/');
  auto number = [](std::string_view digits) -> std::optional<std::size_t> {
    // Four digits are enough for the largest count, 1000, and keep the sum below at 9999 or less,
    // so it can't overflow. Leading zeros count toward the four: "0003" is read as 3, "00003" is
    // refused.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    std::size_t result = 0;
    for (char digit : digits) {
      if (digit < '0' || digit > '9') return std::nullopt;
      result = result * 10 + static_cast<std::size_t>(digit - '0');
    }
    return result;
  };
  std::optional<std::size_t> index =
      slash == std::string_view::npos ? std::nullopt : number(value.substr(0, slash));
  std::optional<std::size_t> count =
      slash == std::string_view::npos ? std::nullopt : number(value.substr(slash + 1));
  // Both optionals must be tested before they are read. The count needs no lower bound of its own:
  // an index of at least 1 that isn't above the count already keeps the count from being 0.
  if (!index || !count || *index < 1 || *index > *count || *count > most_shards) {
    return "must be K/N, shard K of N, with 1 <= K <= N <= 1000";
  }
  options.shard = Options::Shard{*index, *count};
  return std::nullopt;
}

std::optional<std::string> set_report(Options& options, std::string_view value) {
  if (value.empty()) return "must be the path of a file to write";
  options.report = std::string(value);
  return std::nullopt;
}

std::optional<std::string> set_junit(Options& options, std::string_view value) {
  if (value.empty()) return "must be the path of a file to write";
  options.junit = std::string(value);
  return std::nullopt;
}

std::optional<std::string> set_examples(Options& options, std::string_view value) {
  if (value.empty()) return "must be the path of a folder";
  options.examples = std::string(value);
  return std::nullopt;
}

std::optional<std::string> set_keep_dir(Options& options, std::string_view value) {
  if (value.empty()) return "must be the path of a folder";
  options.keep_dir = std::string(value);
  return std::nullopt;
}

std::optional<std::string> set_replay(Options& options, std::string_view value) {
  if (value.empty()) return "must be the path of a plan file";
  options.replay = std::string(value);
  return std::nullopt;
}

// A share the CLI documents is given only when it is; the replay carries it then.
std::vector<std::string> share_texts(const std::optional<std::size_t>& value) {
  return value ? std::vector<std::string>{std::to_string(*value)} : std::vector<std::string>{};
}

// The order of the rows is the order of the help and of the replay command. A row with a
// default_value needs set, a flag needs set, any other row needs set or set_text, and a replayed
// row needs get or get_texts: the callers don't test for a missing one. Keep the size equal to the
// number of rows. Too small doesn't compile, but too large adds a row with an empty name and no
// setter, which a bare "--" would match. The limits on steps and threads belong together: 50000
// times 16 is 800000, below a million.
constexpr std::array<OptionRow, 26> option_rows{{
    {.name = "cli",
     .placeholder = "PATH",
     .help = "The CLI to check: any executable file, absolute or relative to the working "
             "directory. It runs with hook_soak's environment, and HOME, USERPROFILE and TREL_HOME "
             "set to the isolated home of the sequence",
     .default_text = "the CLI this program was built with",
     .replayed = true,
     .set_text = set_cli,
     .get_texts =
         [](const Options& options) {
           // Without --cli the list is empty and the replay command names no CLI, so the program
           // that runs it falls back to the one it was built with.
           return options.cli ? std::vector<std::string>{*options.cli} : std::vector<std::string>{};
         }},
    {.name = "seed",
     .placeholder = "N",
     .maximum = std::numeric_limits<std::uint64_t>::max(),
     .help = "Seed of the sequence",
     .default_text = "drawn from the clock",
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.seed = value; },
     .get = [](const Options& options) { return options.plan.seed; }},
    {.name = "steps",
     .placeholder = "N",
     .minimum = 1,
     .maximum = 50000,
     .help = "Number of steps",
     .default_value = 1500,
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.steps = value; },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.steps; }},
    {.name = "agents",
     .placeholder = "N",
     .minimum = 1,
     .maximum = 99,
     .help = "Number of agents",
     .default_value = 3,
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.agents = value; },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.agents; }},
    {.name = "threads",
     .placeholder = "N",
     .minimum = 1,
     .maximum = 16,
     .help = "Most operations a step runs at once, but for the bursts: with more than 1, every "
             "50th step runs 8 to 16 at one agent (never fewer than N)",
     .default_value = 2,
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.threads = value; },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.threads; }},
    {.name = "kill",
     .placeholder = "PERCENT",
     .maximum = 100,
     .help = "Share of CLI runs killed at a random moment",
     .default_value = 5,
     .replayed = true,
     .set = [](Options& options,
               std::uint64_t value) { options.plan.kill_percent = static_cast<int>(value); },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.kill_percent; }},
    {.name = "max-body",
     .placeholder = "BYTES",
     .minimum = 64,
     .maximum = 16 * 1024 * 1024,
     .help = "Longest message body sent",
     .default_value = 65536,
     .note = "; lower it to the limit your CLI documents (the limit-sizes steps of --host aim "
             "at 1 MiB whatever it says)",
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.max_body = value; },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.max_body; }},
    {.name = "check-messages",
     .placeholder = "N",
     .minimum = 1,
     .maximum = 1000000,
     .help = "Most messages one hook-check shows, as your CLI documents it: a check that shows "
             "more breaks within-share, and one that shows fewer while more wait breaks "
             "shown-by-next-check",
     .default_text = "none documented: any number may be shown, and a check may leave the rest "
                     "once it has shown 100",
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.share.messages = value; },
     .get_texts = [](const Options& options) { return share_texts(options.plan.share.messages); }},
    {.name = "check-bytes",
     .placeholder = "BYTES",
     .minimum = 1,
     .maximum = 1024 * 1024 * 1024,
     .help = "Most bytes of bodies one hook-check shows, as your CLI documents it (one longer "
             "body may be shown alone): a check that shows more breaks within-share, and one "
             "that leaves waiting a message that would have fit breaks shown-by-next-check",
     .default_text = "none documented: any size may be shown, and a check may leave the rest "
                     "once the next body would pass 1 MiB",
     .replayed = true,
     .set = [](Options& options, std::uint64_t value) { options.plan.share.bytes = value; },
     .get_texts = [](const Options& options) { return share_texts(options.plan.share.bytes); }},
    {.name = "run-limit",
     .placeholder = "SECONDS",
     .minimum = 1,
     .maximum = 3600,
     .help = "Longest a run may take before it counts as a hook that never returns",
     .default_value = 5,
     .replayed = true,
     .set = [](Options& options,
               std::uint64_t value) { options.run_limit = std::chrono::seconds(value); },
     .get = [](const Options& options) -> std::uint64_t { return options.run_limit.count(); }},
    {.name = "busy-wait",
     .placeholder = "SECONDS",
     .minimum = 1,
     .maximum = 3600,
     .help = "How long the CLI waits for a spool that another writer holds",
     .default_value = 5,
     .note = "; runs that meet a held spool may take this much longer than the run limit",
     .replayed = true,
     .set = [](Options& options,
               std::uint64_t value) { options.busy_wait = std::chrono::seconds(value); },
     .get = [](const Options& options) -> std::uint64_t { return options.busy_wait.count(); }},
    {.name = "duration",
     .placeholder = "SECONDS",
     .minimum = 1,
     .maximum = 7 * 24 * 3600,
     .help = "Run seed after seed, from the seed given, each in a home of its own, until this "
             "much time has passed",
     .default_text = "the one sequence of the seed",
     .note = "; the sequences running then stop once the step they are in has ended (each a "
             "prefix of its plan, every step of it checked), and the summary gives the seeds that "
             "ran, their totals and the ones cut at the deadline. The first broken promise stops "
             "the run and is reported with its one seed",
     .set = [](Options& options,
               std::uint64_t value) { options.duration = std::chrono::seconds(value); }},
    {.name = "jobs",
     .placeholder = "N",
     .minimum = 1,
     .maximum = 256,
     .help = "How many sequences of a --duration run go at once",
     .default_text = "the processors this process may use (its affinity mask and CPU quota)",
     .note = ", and how many runs of a race's candidate go at once while it is shrunk",
     .set = [](Options& options, std::uint64_t value) { options.jobs = value; }},
    {.name = "shard",
     .placeholder = "K/N",
     .help = "With --duration, run only the seeds of shard K of N: from the seed given, every Nth "
             "seed starting K - 1 after it, so that N runs given the same --seed (a CI matrix) "
             "split one seed space without overlap or gap",
     .default_text = "every seed",
     .note = "; the reports name the shard and list the seeds it ran",
     .set_text = set_shard},
    {.name = "shrink-time",
     .placeholder = "SECONDS",
     .minimum = 1,
     .maximum = 24 * 3600,
     .help = "Longest the replays and the shrinking of a broken promise may take",
     .default_text =
         "90 for a CLI whose runs take up to 10 ms; for a slower one 90 for every 10 ms "
         "of its typical run, up to 900",
     .note = "; a run under way then ends first. Cut short, the report shows the smallest "
             "sequence that failed so far, with the runs of its failure, and says that it may "
             "not be 1-minimal",
     .replayed = true,
     .set = [](Options& options,
               std::uint64_t value) { options.shrink_time = std::chrono::seconds(value); },
     .get_texts =
         [](const Options& options) {
           // Left out when it wasn't given, so that the replay works out its own time through
           // shrink_time_for instead of being held to a fixed number.
           if (!options.shrink_time) return std::vector<std::string>{};
           return std::vector<std::string>{std::to_string(options.shrink_time->count())};
         }},
    {.name = "no-shrink",
     .help = "Report a broken promise with its sequence as it first ran, up to the broken "
             "promise: no replay, no shrinking",
     .replayed = true,
     .set = [](Options& options, std::uint64_t) { options.shrink = false; },
     .get = [](const Options& options) -> std::uint64_t { return !options.shrink; }},
    {.name = "format",
     .placeholder = "FORMAT",
     .help = "What to print at the end: text, or json for one JSON object with the seeds, steps, "
             "runs, kills, messages, the hooks' run times, the verdict and any counterexample",
     .default_text = "text",
     .set_text = set_format},
    {.name = "report",
     .placeholder = "FILE",
     .help = "Also write the JSON object of --format json to this file, whatever --format prints: "
             "the artifact of a CI job. Its steps are data: each operation and each run's exit "
             "code with the first 1024 bytes of its outputs",
     .default_text = "none",
     .note = ". It is opened, emptied, before the run: one that cannot be written, or that is not "
             "a regular file or a device (a FIFO, a socket), is refused then",
     .set_text = set_report},
    {.name = "junit",
     .placeholder = "FILE",
     .help = "Also write a JUnit XML document to this file, whatever --format prints: the test "
             "view of a CI job, one testcase a promise in the table's order (the broken one a "
             "failure with the report, the ones not judged skipped), the settings as properties",
     .default_text = "none",
     .note = ". It is opened, emptied, before the run: one that cannot be written is refused then",
     .set_text = set_junit},
    {.name = "host",
     .help = "Also judge the promises marked (--host) below, and meet what a real host and the "
             "programs beside it give beyond the contract: hooks with the session id in the "
             "payload only, or with standard input on a terminal (POSIX), or kept open after the "
             "payload (POSIX); hook-checks whose "
             "output cannot be written (its reader gone, or a full device on POSIX), or goes to a "
             "regular file, a socket or a pipe that is full when they start (POSIX); spool rows "
             "with a time to live, fresh and expired; foreign perches with a missing or broken "
             "info.json, or (POSIX) a FIFO in its place; agent records padded with blanks to "
             "around 4, 16 and 64 KiB; TREL_HOME away from HOME/.trel, through "
             "a symbolic link and so deep that every spool's path is the longest SQLite opens "
             "(POSIX); deliveries whose sender or recipient name holds a control or bidirectional "
             "character; in a sequence of 10 steps or more, one agent's spool held locked past "
             "the busy wait (step 300, or the last) while a hook-check and a delivery meet it; "
             "the late host 7 s late (140% of the busy wait); in a sequence of 150 steps or more, "
             "a flood from step 100 (bodies near --max-body to one agent, 2.5 MiB or 120 of "
             "them); in a sequence of 100 steps or more, a folder at the session cache's name "
             "(step 60), another program's trigger that fails every insert (step 80), deliveries "
             "whose standard input is closed or fails every read (step 85), hooks with an empty "
             "session id beside a foreign record of one (step 90), a delivery and hooks with "
             "none of TREL_HOME, HOME and USERPROFILE (step 95), every control and bidirectional "
             "control once in a sender and in a recipient (from step 62), deliveries that must be "
             "refused: to names of no agent, and with a command line that is not a recipient and "
             "a sender (step 70), a body of 1 MiB (or --max-body, if longer), one a byte longer "
             "and hooks whose payload is 1 MiB (step 75), and from step 100 (after the flood) an "
             "agent's files and the session cache given rights for group and others (POSIX: each "
             "right alone, then all) before a delivery and a hook-check meet them. hook_soak must "
             "not itself run with VORN_SESSION_ID set",
     .replayed = true,
     .set = [](Options& options, std::uint64_t) { options.plan.host_profile = true; },
     .get = [](const Options& options) -> std::uint64_t { return options.plan.host_profile; }},
    {.name = "skip-promise",
     .placeholder = "NAME",
     .help = "Do not judge this promise (repeatable; --list-promises gives the names), so that "
             "a bug already known does not hide the next one. The summary and the replay command "
             "name every promise skipped",
     .default_text = "every promise judged",
     .replayed = true,
     .repeatable = true,
     .set_text = set_skipped_promise,
     .get_texts = [](const Options& options) { return options.plan.skipped_promises; }},
    {.name = "without",
     .placeholder = "CLASS",
     .help = "Do not generate this class of input or action (repeatable; the classes are below), "
             "so that a bug already known does not hide the next one. The summary and the replay "
             "command name every class left out",
     .default_text = "every class generated",
     .replayed = true,
     .repeatable = true,
     .set_text = set_left_out,
     .get_texts =
         [](const Options& options) {
           // Turns the stored enum values back into names, since --without takes names;
           // replay_arguments then writes one --without for each of them.
           std::vector<std::string> names;
           for (InputClass input_class : options.plan.left_out) {
             names.emplace_back(class_name(input_class));
           }
           return names;
         }},
    {.name = "examples",
     .placeholder = "DIR",
     .help = "Keep every counterexample's plan in this folder (made if missing; a CI cache), and "
             "before any new seed replay each plan saved there as --replay does: one that still "
             "breaks a promise ends the run with its report, one that held every try is moved to "
             "DIR/fixed/",
     .default_text = "none",
     .note = ". A file there that is not a plan is passed over with a warning",
     .set_text = set_examples},
    {.name = "keep-dir",
     .placeholder = "DIR",
     .help = "Keep the home of a broken promise and its plan file in this folder, which must be "
             "there and writable (a CI job's artifacts): only the home the report names, however "
             "many replays and shrinking candidates failed. A --replay that breaks a promise "
             "keeps its home there too, as hook_soak-PROMISE-HASH after the plan, in place of the "
             "one an earlier replay of the same plan kept",
     .default_text = "the temporary directory the sequences run in",
     .set_text = set_keep_dir},
    {.name = "replay",
     .placeholder = "FILE",
     .help =
         "Run the plan file a report wrote, exactly as it is, with its run limit and busy wait, "
         "until it breaks a promise or 12 tries have held, and say which; no shrinking. The "
         "options that make a sequence are not used; --skip-promise adds to the promises the file "
         "skips, and --without is refused",
     .default_text = "the sequence of the seed",
     .set_text = set_replay},
    {.name = "list-promises",
     .help = "Print each promise's name and sentence, one a line, and run nothing",
     .set = [](Options& options, std::uint64_t) { options.list_promises = true; }},
}};

// Names must match in full, with no abbreviations. The pointer leads into the table, which lives
// as long as the program, so callers may keep it; it is null when no row has the name.
const OptionRow* find_row(std::string_view name) {
  for (const OptionRow& row : option_rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The empty placeholder is the one mark of a flag. It decides that read_option takes no value for
// the option, that the help shows none, and that the replay command writes the bare name or
// nothing.
bool is_flag(const OptionRow& row) { return row.placeholder.empty(); }

// A path as one word of a command line that a shell of either platform reads back.
std::string quoted_if_needed(const std::string& text) {
  // Text with none of these characters goes out bare. A path with a blank, such as /opt/my cli,
  // would otherwise be read back as two arguments.
  if (text.find_first_of(" \t\"'") == std::string::npos) return text;
  return "\"" + text + "\"";
}

// Completes "must be" in the refusals of set_value; for steps it gives "a number from 1 to 50000".
std::string range_text(const OptionRow& row) {
  if (row.maximum == std::numeric_limits<std::uint64_t>::max()) return "a number";
  return "a number from " + std::to_string(row.minimum) + " to " + std::to_string(row.maximum);
}

// Checks one value against its row and stores it, or returns the refusal with the value as it was
// given, passed through driver::escaped_name. Both the --name=value and the --name value form end
// here.
std::optional<OptionError> set_value(Options& options, const OptionRow& row,
                                     std::string_view text) {
  // A row with set_text judges its value itself, so its minimum and maximum play no part.
  if (row.set_text) {
    std::optional<std::string> refusal = row.set_text(options, text);
    if (!refusal) return std::nullopt;
    return OptionError{"argument for --" + std::string(row.name) + " " + *refusal + " (was '" +
                       driver::escaped_name(text) + "')"};
  }
  // The upper bound is checked in the parse and the lower one further down, because parse_unsigned
  // is given only the maximum.
  auto parsed = harness::parse_unsigned(text, row.maximum);
  // Built before the outcome is known, since both refusals below begin with it. The parenthesis is
  // left open so that a reason can still go inside: for --steps 0 the message ends in "must be a
  // number from 1 to 50000 (was '0')".
  std::string refusal = "argument for --" + std::string(row.name) + " must be " + range_text(row) +
                        " (was '" + driver::escaped_name(text) + "'";
  if (const std::string* reason = std::get_if<std::string>(&parsed)) {
    return OptionError{refusal + ": " + *reason + ")"};
  }
  std::uint64_t value = std::get<std::uint64_t>(parsed);
  if (value < row.minimum) return OptionError{refusal + ")"};
  // Reached only with a value inside the row's range. The setters rely on that: the one for kill
  // narrows to int without a check of its own, which fits because its maximum is 100.
  row.set(options, value);
  return std::nullopt;
}

// `text` filled to the help's width after `first`, its further lines indented by `indent`.
std::string filled(std::string_view text, std::string first, std::size_t indent) {
  std::string result;
  std::string line = std::move(first);
  // The length of a line that holds no word yet, be it the head of an option or plain indentation.
  // Comparing with it tells whether a blank is due before the word, and keeps an overlong word
  // from leaving an empty line behind.
  std::size_t empty_size = line.size();
  while (!text.empty()) {
    std::size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    // After the last word the rest becomes empty, which ends the loop; substr(end + 1) with no
    // blank found would start over from position 0, as npos + 1 wraps to zero.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The 1 is the blank between the words. A line of 72 characters still takes a word of 7,
    // making exactly 80, but a word of 8 moves to the next line.
    if (line.size() > empty_size && line.size() + 1 + word.size() > help_width) {
      result += line + "\n";
      line = std::string(indent, ' ');
      empty_size = indent;
    }
    if (line.size() > empty_size) line += ' ';
    line += word;
  }
  return result + line + "\n";
}

// Builds one entry of the option list: the help, then the range, the default and the note. For
// steps this gives "Number of steps, 1 to 50000 (default 1500)".
std::string option_help(const OptionRow& row) {
  std::string head = "        --" + std::string(row.name);
  if (!is_flag(row)) head += " " + std::string(row.placeholder);
  // A long name and placeholder have a line of their own.
  std::string own_line;
  // Less than, not equal, so that at least one blank separates the head from the help.
  // "--list-promises" takes 23 columns with its 8 of indentation and is padded by one; "--max-body
  // BYTES" takes exactly 24 and gets its own line.
  if (head.size() < help_indent) {
    head.append(help_indent - head.size(), ' ');
  } else {
    own_line = head + "\n";
    head = std::string(help_indent, ' ');
  }
  std::string text(row.help);
  // A maximum of 0 marks a flag or a value that isn't a number, and the largest 64-bit value marks
  // the seed; neither has a range to show.
  if (row.maximum != 0 && row.maximum != std::numeric_limits<std::uint64_t>::max()) {
    text += ", " + std::to_string(row.minimum) + " to " + std::to_string(row.maximum);
  }
  if (row.default_value) text += " (default " + std::to_string(*row.default_value) + ")";
  if (!row.default_text.empty()) text += " (default: " + std::string(row.default_text) + ")";
  text += row.note;
  return own_line + filled(text, head, help_indent);
}

// Each class of input by the name --without takes, and what leaving it out means.
std::string classes_text() {
  std::string text = "Classes of input and action that --without leaves out:\n";
  for (const InputClassRow& row : input_classes()) {
    text += "    " + std::string(row.name) + "\n";
    // The first line and the later ones get the same 8 blanks, so the description stands as one
    // block under its name, which is indented by 4. promises_text lays out its entries in the same
    // way.
    text += filled(row.description, std::string(8, ' '), 8);
  }
  return text;
}

// Each promise by the name a report gives it, and its sentence filled to the width of the rest.
std::string promises_text() {
  std::string text = "Promises checked (with --host, those marked so too):\n";
  for (const Promise& promise : promises()) {
    text += "    " + std::string(promise.name) + (promise.host_only ? " (--host)" : "") + "\n";
    text += filled(promise.sentence, std::string(8, ' '), 8);
  }
  return text;
}

// Reads the option at index, together with its value if that is the next argument, and leaves
// index on the last argument it used. The names put into seen are views into the arguments, so
// those must outlive seen.
std::optional<OptionError> read_option(const std::vector<std::string>& arguments,
                                       std::size_t& index, std::vector<std::string_view>& seen,
                                       Options& options) {
  std::string_view argument = arguments[index];
  // Plain words and single-dash arguments stop here. "-h" never gets this far, because
  // parse_options answers it before calling.
  if (!argument.starts_with("--")) {
    return OptionError{"unexpected argument '" + driver::escaped_name(argument) + "'"};
  }
  std::string_view body = argument.substr(2);
  // Only the first equals sign splits, so "--cli=/opt/a=b" names the path /opt/a=b. With no sign
  // the position is npos, and substr(0, npos) then gives the whole body as the name.
  std::size_t equals = body.find('=');
  std::string_view name = body.substr(0, equals);
  const OptionRow* row = find_row(name);
  if (row == nullptr) {
    return OptionError{"Unrecognized option: '" + driver::escaped_name(name) + "'"};
  }
  // Even an empty value is refused: "--host=" has an equals sign and so doesn't count as the plain
  // flag.
  if (is_flag(*row) && equals != std::string_view::npos) {
    return OptionError{"Option '" + std::string(name) + "' takes no value"};
  }
  // Both spellings count as the same option, since the name is compared without its value:
  // "--seed=1 --seed 2" is refused. Defaults don't count, because parse_options sets them without
  // touching seen.
  if (!row->repeatable && std::find(seen.begin(), seen.end(), name) != seen.end()) {
    return OptionError{"Option '" + std::string(name) + "' given more than once"};
  }
  seen.push_back(name);
  if (is_flag(*row)) {
    // The value is always 1; the flags' setters ignore it and store what the flag means, which for
    // no-shrink is shrink = false.
    row->set(options, 1);
    return std::nullopt;
  }
  if (equals != std::string_view::npos) return set_value(options, *row, body.substr(equals + 1));
  // This has to come before the read below, which would otherwise go past the end of the
  // arguments.
  if (index + 1 == arguments.size()) {
    return OptionError{"Argument to option '" + std::string(name) + "' missing"};
  }
  // The next argument is the value whatever it looks like, so "--cli --host" makes "--host" the
  // path. Moving index forward here makes the loop in parse_options go on after the value instead
  // of reading it as an option.
  return set_value(options, *row, arguments[++index]);
}

}  // namespace

// Returns nothing when a file could be opened for writing in the folder, else the end of a
// sentence whose subject the caller supplies, such as "is not a folder". The folder is never
// created here.
std::optional<std::string> usable_folder_refusal(const std::filesystem::path& folder) {
  std::error_code error;
  // The overload with an error code doesn't throw. A path whose status can't be determined at all
  // comes back with no type, which the next line treats like a missing one.
  std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status)) return "does not exist";
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  // Written into as the kept files will be: a file made and removed.
  std::string letters;
  // Takes the random number four bits at a time from its low end, so eight letters use up 32 bits:
  // 0x1a2b3c4d gives "d4c3b2a1". The random name makes it unlikely that two processes probing the
  // same folder at once meet on one file.
  for (unsigned value = std::random_device{}(); letters.size() < 8; value >>= 4) {
    letters += "0123456789abcdef"[value & 0xf];
  }
  std::filesystem::path probe = folder / (".hook_soak-probe-" + letters);
  int failure = 0;
  // Actually opening a file also finds what the status can't tell, such as a read-only file system
  // or missing rights. A failure other than 0 carries the system's error, which goes into the
  // refusal.
  io::Descriptor written = io::open_for_writing(probe, failure);
  if (failure != 0) return "cannot be written into: " + io::os_error_text(failure);
  // Closed before the removal, since Windows as a rule won't delete a file that is still open. An
  // error of the removal is ignored: the folder has already shown that it can be written into.
  written.close();
  std::filesystem::remove(probe, error);
  return std::nullopt;
}

// A time given with --shrink-time is used as it is, even above the cap, which holds only for the
// scaled default.
std::chrono::seconds shrink_time_for(const Options& options,
                                     std::chrono::microseconds typical_run) {
  if (options.shrink_time) return *options.shrink_time;
  // How many reference runs fit into one typical run, as a fraction. The maximum with 1.0 below
  // keeps a fast CLI, or a typical run of zero, from getting less than the default. By the figures
  // in the help, 4 ms gives 90 s, 20 ms gives 180 s, and 200 ms would give 1800 s but is capped at
  // 900.
  double runs = std::chrono::duration<double>(typical_run) / shrink_time_run;
  auto scaled =
      std::chrono::duration_cast<std::chrono::seconds>(default_shrink_time * std::max(1.0, runs));
  return std::min(scaled, most_default_shrink_time);
}

// Gives the options, a request for help or the version, or the first refusal, whichever the
// arguments reach first. Nothing is printed, opened or run here.
OptionsOutcome parse_options(const std::vector<std::string>& arguments,
                             std::uint64_t fallback_seed) {
  Options options;
  // The row for seed has no default_value, so the loop below leaves this in place, and only a
  // --seed on the command line replaces it.
  options.plan.seed = fallback_seed;
  for (const OptionRow& row : option_rows) {
    // Defaults go through the same setters as given values, but past the range check of set_value,
    // so a default in the table must lie within its row's range by itself.
    if (row.default_value) row.set(options, *row.default_value);
  }
  std::vector<std::string_view> seen;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // Answered in the order of the arguments: "--help --steps 0" asks for help, while "--steps 0
    // --help" is refused for the steps. A "--help" that follows an option wanting a value has
    // already been taken as that value and isn't seen here.
    if (arguments[index] == "-h" || arguments[index] == "--help") return HelpRequested{};
    if (arguments[index] == "--version") return VersionRequested{};
    if (auto refusal = read_option(arguments, index, seen, options)) return *refusal;
  }
  // Tested after the loop because the two options may come in either order.
  if (options.shard && !options.duration) {
    return OptionError{"--shard splits the seeds of a timed run: it needs --duration"};
  }
  return options;
}

// Joins a fixed introduction, the table's options, the input classes, the promises and the exit
// statuses. The fixed parts are broken into lines by hand and don't pass through filled, so an
// edit there has to keep to the width itself.
std::string help_text(const std::string& program) {
  std::string text =
      "Usage: " + program +
      " [OPTIONS]\n"
      "\n"
      "Runs random sequences of deliveries, hook-check and hook-idle runs, spool rows\n"
      "and sessions moving between agents, several at once and some killed midway,\n"
      "against the CLI given by --cli (else the one this program was built with), and\n"
      "checks every step against the promises below, reading each hook's output as the\n"
      "host reads it. Its first line names the CLI and the seed. On the first broken\n"
      "promise it replays the seed, shrinks the sequence until it is 1-minimal (without\n"
      "any one of its operations, kills or delays it no longer fails; a race's\n"
      "candidates get as many runs each as its rate of failing asks for, several at\n"
      "once) or the shrink time (or 1000 attempts) is spent, and prints it; beside the\n"
      "home it keeps, a plan file holds the sequence, which --replay runs again as it\n"
      "is. When every promise held it prints a summary line, then each subcommand's\n"
      "median and 99th-percentile run time in milliseconds. On a terminal a progress\n"
      "line is rewritten in place; elsewhere a progress line goes to standard error\n"
      "every 10 seconds, and with --format json the first line goes there too. Ctrl-C\n"
      "or SIGTERM ends the runs and removes the homes, says on standard error the seed\n"
      "and the step reached, and ends hook_soak by the same signal.\n"
      "\n"
      "Options:\n";
  for (const OptionRow& row : option_rows) text += option_help(row);
  // These two aren't rows of the table, as parse_options handles them before any lookup. That also
  // keeps them out of the replay command.
  return text + "    -h, --help          Display this message\n" +
         "        --version       Display hook_soak's version\n\n" + classes_text() + "\n" +
         promises_text() +
         "\n"
         "Exit status: 0 when every promise held, 1 when one was broken, 2 for a bad\n"
         "command line (a --cli that is not an executable file, a --replay that is not a\n"
         "plan file, a --report file that cannot be written, a --keep-dir or --examples\n"
         "that is not a folder hook_soak can write into), 101 when the soak itself\n"
         "could not run (the home, the spool, starting the CLI, writing the output or the\n"
         "--report file).\n";
}

// Each promise stays on one line however long its sentence is, unlike in promises_text, which
// wraps it. The name comes first, as --skip-promise takes it, then the mark for --host and a
// colon.
std::string promise_list() {
  std::string text;
  for (const Promise& promise : promises()) {
    text += std::string(promise.name) + (promise.host_only ? " (--host)" : "") + ": " +
            std::string(promise.sentence) + "\n";
  }
  return text;
}

// Names only the plan file and, if one was given, the CLI. The run limit and the busy wait aren't
// repeated, since --replay takes them from the plan.
std::string plan_replay_arguments(const Options& options, const std::string& path) {
  std::string text = "--replay " + quoted_if_needed(path);
  if (options.cli) text += " --cli " + quoted_if_needed(*options.cli);
  return text;
}

// Gives the arguments without the program's name. With seed 7 and nothing else set they are
// "--seed 7 --steps 1500 --agents 3 --threads 2 --kill 5 --max-body 65536 --run-limit 5
// --busy-wait 5": numbers with a get are written even at their default, so the command still means
// the same run if a default changes.
std::string replay_arguments(const Options& options) {
  std::string text;
  for (const OptionRow& row : option_rows) {
    if (!row.replayed) continue;
    // Tested before get, because rows with get_texts have no get to call. An empty list writes
    // nothing, and a repeatable option is written once for each value.
    if (row.get_texts) {
      for (const std::string& value : row.get_texts(options)) {
        text += " --" + std::string(row.name) + " " + quoted_if_needed(value);
      }
      continue;
    }
    std::uint64_t value = row.get(options);
    if (is_flag(row)) {
      // A flag that is off has to be left out altogether, since its mere presence turns it on and
      // read_option accepts no value for it.
      if (value != 0) text += " --" + std::string(row.name);
    } else {
      text += " --" + std::string(row.name) + " " + std::to_string(value);
    }
  }
  // Drops the blank before the first option. The text can't be empty here, as the rows with a
  // plain get, such as seed, always write something; if no row did, substr(1) would throw.
  return text.substr(1);
}

}  // namespace soak
