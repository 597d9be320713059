/*
 * Turns the argument vector and the environment into Settings, a help text or one of two kinds of
 * refusal. parse_arguments first applies the grammar alone, guided by the option table, and stores
 * raw strings in ParsedArguments; parse_command_line then gives them meaning through has() and
 * value(). The order of the checks decides which message wins when several things are wrong:
 * grammar first, then help, the -X switch, the options that depend on it, and the single values. A
 * bad argument ends in CommandLineError, a variable with an unusable value in FatalError.
 */
#include "harness/cli/options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>

#include "harness/cli/environment.h"
#include "harness/cli/help.h"
#include "harness/cli/option_table.h"
#include "harness/number.h"
#include "harness/utf8.h"

namespace harness {
namespace {

constexpr std::string_view unstable_switch_value = "experimental";

// What the grammar made of the arguments: every occurrence of every option, keyed by its long
// name (or its letter when it has none), and the free arguments in order.
struct ParsedArguments {
  // std::less<> lets find() take a string_view without building a std::string. A key that is
  // present has at least one value, because record() pushes one right after creating the entry;
  // for a flag that value is an empty string.
  std::map<std::string, std::vector<std::string>, std::less<>> occurrences;
  std::vector<std::string> free_arguments;

  bool has(std::string_view key) const { return occurrences.find(key) != occurrences.end(); }
  // front() relies on stored lists not being empty. For a repeatable option it would give the
  // first occurrence alone, so --skip is read from the map directly.
  std::optional<std::string> value(std::string_view key) const {
    auto found = occurrences.find(key);
    if (found == occurrences.end()) return std::nullopt;
    return found->second.front();
  }
};

// -h and --help both become "help", so giving both counts as giving one option twice. The option
// with only a letter is stored as "X".
std::string option_key(const OptionSpec& option) {
  return option.long_name.empty() ? std::string(1, option.letter) : std::string(option.long_name);
}

const OptionSpec* find_long_option(std::string_view name) {
  for (const OptionSpec& option : option_table()) {
    // The test for an empty long name matters for an argument such as "--=5", whose name part is
    // empty: it would otherwise match the row that has only a letter.
    if (!option.long_name.empty() && option.long_name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* find_letter_option(std::string_view letter) {
  for (const OptionSpec& option : option_table()) {
    // The size test keeps a multi-byte character from matching by its first byte, and the '\0'
    // test keeps a NUL byte from matching the rows without a letter.
    if (option.letter != '\0' && letter.size() == 1 && letter[0] == option.letter) return &option;
  }
  return nullptr;
}

// Length of the character starting at `position`, so that an unknown letter outside ASCII is
// named whole in the refusal; a byte that starts no valid sequence counts alone.
std::size_t character_length(std::string_view text, std::size_t position) {
  Utf8Character character = decode_utf8_character(text.substr(position));
  return character.code_point ? character.length : 1;
}

// Built by appends into one string: GCC 12 at -O2 takes the chain of operator+ on a fresh
// temporary for an overlapping copy and warns (-Wrestrict), though nothing overlaps.
std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '\'';
  text += name;
  text += '\'';
  return text;
}

// Returns nothing on success. The refusal quotes the name as typed, so "-q --quiet" complains
// about 'quiet' and "--quiet -q" about 'q'.
std::optional<CommandLineError> record(ParsedArguments& parsed, const OptionSpec& option,
                                       std::string_view written_name, std::string value) {
  // operator[] creates the empty list on the first occurrence; a list that already has a value
  // therefore means a repetition.
  std::vector<std::string>& values = parsed.occurrences[option_key(option)];
  if (!values.empty() && !option.repeatable) {
    return CommandLineError{"Option " + quoted(written_name) + " given more than once"};
  }
  values.push_back(std::move(value));
  return std::nullopt;
}

std::variant<ParsedArguments, CommandLineError> parse_arguments(
    const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  bool options_ended = false;
  // Index 0 is the program path. An empty vector skips the loop and gives an empty result.
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // A lone "-" and an empty string are free arguments, not options. After "--" everything is
    // free, so "-- --list" yields the filter "--list".
    if (options_ended || argument.empty() || argument == "-" || argument[0] != '-') {
      parsed.free_arguments.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument.starts_with("--")) {
      std::string_view body = std::string_view(argument).substr(2);
      // The first '=' splits name from value, so "--skip=a=b" has the value "a=b". Without '=' the
      // position is npos and substr(0, npos) takes the whole body as the name.
      std::size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      const OptionSpec* option = find_long_option(name);
      if (option == nullptr) return CommandLineError{"Unrecognized option: " + quoted(name)};
      std::string value;
      if (equals != std::string_view::npos) {
        if (option->placeholder.empty()) {
          return CommandLineError{"Option " + quoted(name) + " does not take an argument"};
        }
        value = body.substr(equals + 1);
      } else if (!option->placeholder.empty()) {
        if (index + 1 >= arguments.size()) {
          return CommandLineError{"Argument to option " + quoted(name) + " missing"};
        }
        // The next argument is taken whatever it looks like: "--skip --list" skips names
        // containing "--list" and does not list. Advancing the index keeps it from being read
        // again as an argument of its own.
        value = arguments[++index];
      }
      if (auto refusal = record(parsed, *option, name, std::move(value))) return *refusal;
      continue;
    }
    // One dash may carry several letters. Flags are taken one by one until a letter that needs a
    // value claims the rest: "-qXexperimental" is q, then X with "experimental".
    std::string_view letters = std::string_view(argument).substr(1);
    std::size_t position = 0;
    while (position < letters.size()) {
      std::string_view letter = letters.substr(position, character_length(letters, position));
      position += letter.size();
      const OptionSpec* option = find_letter_option(letter);
      if (option == nullptr) return CommandLineError{"Unrecognized option: " + quoted(letter)};
      std::string value;
      if (!option->placeholder.empty()) {
        // The rest is used as it stands, with no '=' removed, so "-X=experimental" has the value
        // "=experimental". Moving the position to the end stops the loop from reading the value as
        // more letters.
        if (position < letters.size()) {
          value = letters.substr(position);
          position = letters.size();
        } else if (index + 1 < arguments.size()) {
          value = arguments[++index];
        } else {
          return CommandLineError{"Argument to option " + quoted(letter) + " missing"};
        }
      }
      if (auto refusal = record(parsed, *option, letter, std::move(value))) return *refusal;
    }
  }
  return parsed;
}

// Checks the variable before the value, so a wrong value is named only once the variable is there.
// What the variable holds plays no part.
std::optional<std::string> unstable_switch_refusal(const ParsedArguments& parsed,
                                                   const EnvironmentReader& environment) {
  std::optional<std::string> feature = parsed.value("X");
  if (!feature) return std::nullopt;
  if (!environment(allow_experimental_variable)) {
    return "the option `X` is not accepted by this build: it needs the environment variable " +
           std::string(allow_experimental_variable) + " to be set";
  }
  if (*feature != unstable_switch_value) {
    return "unrecognized unstable option value `" + *feature + "`, only `" +
           std::string(unstable_switch_value) + "` is accepted";
  }
  return std::nullopt;
}

std::optional<std::string> unstable_option_refusal(const ParsedArguments& parsed) {
  // The order here, not that of the command line, decides which option is named: "--shuffle
  // --fail-fast" is refused for fail-fast. The json and junit formats depend on a value and are
  // checked in parse_command_line.
  static constexpr std::array<std::string_view, 7> unstable_options = {
      "force-run-in-process", "exclude-should-panic", "fail-fast",
      "report-time",          "ensure-time",          "shuffle",
      "shuffle-seed"};
  for (std::string_view name : unstable_options) {
    if (!parsed.has(name)) continue;
    std::string_view kind = name == "shuffle-seed" ? "option" : "flag";
    return "The \"" + std::string(name) + "\" " + std::string(kind) +
           " is only accepted when unstable options are enabled (-X experimental)";
  }
  return std::nullopt;
}

// The count type of milliseconds is signed, so a larger unsigned number would turn negative in the
// cast and make the threshold one that any time reaches. Capping it at the maximum keeps it huge,
// and reaches() then reports it as not reached.
std::chrono::milliseconds saturated_milliseconds(std::uint64_t count) {
  constexpr auto largest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min(count, largest)));
}

// An unset variable leaves the default in `threshold`, and so does a refused one, since the
// assignment comes after the last check.
std::optional<FatalError> read_threshold(const EnvironmentReader& environment,
                                         std::string_view variable, TimeThreshold& threshold) {
  std::optional<std::string> value = environment(variable);
  if (!value) return std::nullopt;
  std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return FatalError{"Duration variable " + std::string(variable) +
                      " expected to have 2 numbers separated by comma, but got " + *value};
  }
  // The split is at the first comma: "500,2000" gives "500" and "2000", and any later comma stays
  // in the second part. Both views point into `value`, which outlives them.
  std::array<std::string_view, 2> parts = {std::string_view(*value).substr(0, comma),
                                           std::string_view(*value).substr(comma + 1)};
  std::array<std::uint64_t, 2> milliseconds{};
  for (std::size_t part = 0; part < parts.size(); ++part) {
    auto parsed = parse_unsigned(parts[part], std::numeric_limits<std::uint64_t>::max());
    if (!std::holds_alternative<std::uint64_t>(parsed)) {
      return FatalError{"Duration value in variable " + std::string(variable) +
                        " is expected to be a number, but got " + std::string(parts[part])};
    }
    milliseconds[part] = std::get<std::uint64_t>(parsed);
  }
  // Equal times pass; "2000,500" is refused.
  if (milliseconds[0] > milliseconds[1]) {
    return FatalError{"Test execution warn time should be less or equal to the critical time"};
  }
  threshold = {saturated_milliseconds(milliseconds[0]), saturated_milliseconds(milliseconds[1])};
  return std::nullopt;
}

std::variant<TimeOptions, FatalError> read_time_options(const ParsedArguments& parsed,
                                                        const EnvironmentReader& environment) {
  TimeOptions time_options;
  time_options.error_on_excess = parsed.has("ensure-time");
  // Pairs each variable with the field it overwrites, in the order they are checked, so the first
  // bad one is reported. The `unknown` threshold has no variable and keeps its default.
  const std::array<std::pair<std::string_view, TimeThreshold*>, 3> variables = {{
      {time_unit_variable, &time_options.unit},
      {time_integration_variable, &time_options.integration},
      {time_documentation_variable, &time_options.documentation},
  }};
  for (const auto& [variable, threshold] : variables) {
    if (auto fatal = read_threshold(environment, variable, *threshold)) return *fatal;
  }
  return time_options;
}

}  // namespace

CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments,
                                      const EnvironmentReader& environment) {
  auto grammar = parse_arguments(arguments);
  if (auto* refusal = std::get_if<CommandLineError>(&grammar)) return *refusal;
  // A reference into `grammar`, which must therefore stay alive and unchanged until the function
  // returns.
  const ParsedArguments& parsed = std::get<ParsedArguments>(grammar);

  // Help wins over every later check, so "--help --shuffle" shows the help even without -X. An
  // unknown option still comes first, because the grammar has already refused it.
  if (parsed.has("help")) {
    return HelpRequested{help_text(arguments.empty() ? "..." : arguments.front())};
  }

  if (auto refusal = unstable_switch_refusal(parsed, environment)) {
    return CommandLineError{*refusal};
  }
  Settings settings;
  // The presence of X is enough here: an X with a wrong value or without its variable has been
  // refused just above.
  settings.unstable_allowed = parsed.has("X");

  if (!settings.unstable_allowed) {
    if (auto refusal = unstable_option_refusal(parsed)) return CommandLineError{*refusal};
  }
  settings.force_run_in_process = parsed.has("force-run-in-process");
  settings.exclude_should_panic = parsed.has("exclude-should-panic");
  settings.fail_fast = parsed.has("fail-fast");

  // The threshold variables are read only in this branch, so a malformed one does not stop a run
  // that measures no times.
  if (parsed.has("report-time") || parsed.has("ensure-time")) {
    auto time_options = read_time_options(parsed, environment);
    if (auto* fatal = std::get_if<FatalError>(&time_options)) return *fatal;
    settings.time_options = std::get<TimeOptions>(time_options);
  }

  if (parsed.has("shuffle")) {
    settings.shuffle = true;
  } else if (settings.unstable_allowed) {
    std::optional<std::string> shuffle = environment(shuffle_variable);
    // A variable that is set turns shuffling on unless it is exactly "0"; an empty value or
    // "false" turns it on too.
    settings.shuffle = shuffle && *shuffle != "0";
  }

  constexpr std::uint64_t largest_seed = std::numeric_limits<std::uint64_t>::max();
  // A given seed does not set settings.shuffle; effective_seed() returns it regardless of that
  // flag. The option also hides the variable, so a bad variable goes unread when --shuffle-seed is
  // present.
  if (std::optional<std::string> seed = parsed.value("shuffle-seed")) {
    auto number = parse_unsigned(*seed, largest_seed);
    if (auto* reason = std::get_if<std::string>(&number)) {
      return CommandLineError{"argument for --shuffle-seed must be a number (error: " + *reason +
                              ")"};
    }
    settings.shuffle_seed = std::get<std::uint64_t>(number);
  } else if (settings.unstable_allowed) {
    if (std::optional<std::string> variable = environment(shuffle_seed_variable)) {
      auto number = parse_unsigned(*variable, largest_seed);
      if (!std::holds_alternative<std::uint64_t>(number)) {
        // The same bad number is a fatal stop when it comes from the variable, but a refused
        // command line when it comes from the option.
        return FatalError{std::string(shuffle_seed_variable) + " is `" + *variable +
                          "`, should be a number."};
      }
      settings.shuffle_seed = std::get<std::uint64_t>(number);
    }
  }

  bool include_ignored = parsed.has("include-ignored");
  bool only_ignored = parsed.has("ignored");
  settings.list = parsed.has("list");
  settings.exact = parsed.has("exact");
  // Takes every occurrence, where value() would give only the first.
  if (auto found = parsed.occurrences.find("skip"); found != parsed.occurrences.end()) {
    settings.skip = found->second;
  }
  settings.run_benchmarks = parsed.has("bench");
  // Neither flag gives tests alone, --bench alone gives benchmarks alone, and both together give
  // both.
  settings.run_tests = !parsed.has("bench") || parsed.has("test");
  settings.logfile = parsed.value("logfile");

  // Must come before the mode is chosen, since the choice below would quietly let
  // --include-ignored win.
  if (include_ignored && only_ignored) {
    return CommandLineError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  settings.ignored_mode = include_ignored ? IgnoredMode::include
                          : only_ignored  ? IgnoredMode::only
                                          : IgnoredMode::normal;

  settings.filters = parsed.free_arguments;

  // The two spellings are separate rows with separate keys, so giving both is not a repetition.
  // The variable is consulted only when neither is present, and needs no -X.
  if (parsed.has("no-capture") || parsed.has("nocapture")) {
    settings.capture_off = true;
  } else {
    std::optional<std::string> nocapture = environment(nocapture_variable);
    settings.capture_off = nocapture && *nocapture != "0";
  }

  if (std::optional<std::string> threads = parsed.value("test-threads")) {
    // The limit is the largest std::size_t, so the cast below cannot lose digits on a platform
    // where that type is narrower than 64 bits.
    auto number = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (auto* reason = std::get_if<std::string>(&number)) {
      return CommandLineError{
          "argument for --test-threads must be a number > 0 (error: " + *reason + ")"};
    }
    // Zero is a well-formed number and needs its own refusal. When the option is absent,
    // test_threads stays empty and worker_count() settles the number later.
    if (std::get<std::uint64_t>(number) == 0) {
      return CommandLineError{"argument for --test-threads must not be 0"};
    }
    settings.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }

  if (std::optional<std::string> color = parsed.value("color")) {
    if (*color == "auto") {
      settings.color = ColorMode::auto_detect;
    } else if (*color == "always") {
      settings.color = ColorMode::always;
    } else if (*color == "never") {
      settings.color = ColorMode::never;
    } else {
      return CommandLineError{"argument for --color must be auto, always, or never (was " + *color +
                              ")"};
    }
  }

  std::optional<std::string> format = parsed.value("format");
  if (!format) {
    // --quiet counts only when there is no --format: "-q --format=pretty" gives pretty output.
    settings.format = parsed.has("quiet") ? OutputFormat::terse : OutputFormat::pretty;
  } else if (*format == "pretty") {
    settings.format = OutputFormat::pretty;
  } else if (*format == "terse") {
    settings.format = OutputFormat::terse;
  } else if (*format == "json" || *format == "junit") {
    // Only these two values depend on -X, so the test sits here and not in
    // unstable_option_refusal(), which looks at option names alone.
    if (!settings.unstable_allowed) {
      return CommandLineError{"The \"" + *format +
                              "\" format is only accepted when unstable options are enabled "
                              "(-X experimental)"};
    }
    settings.format = *format == "json" ? OutputFormat::json : OutputFormat::junit;
  } else {
    return CommandLineError{"argument for --format must be pretty, terse, json or junit (was " +
                            *format + ")"};
  }

  settings.show_output = parsed.has("show-output");
  return settings;
}

}  // namespace harness
