#include "soak/options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "harness/number.h"
#include "soak/promises.h"

namespace soak {
namespace {

struct Bound {
  std::string_view name;
  std::uint64_t minimum;
  std::uint64_t maximum;
};

// Tokens have six digits: the most steps times the most threads stays below a million messages.
constexpr std::array<Bound, 10> bounds{{
    {"seed", 0, std::numeric_limits<std::uint64_t>::max()},
    {"steps", 1, 50000},
    {"agents", 1, 99},
    {"threads", 1, 16},
    {"kill", 0, 100},
    {"max-body", 64, 16 * 1024 * 1024},
    {"run-limit", 1, 3600},
    {"busy-wait", 1, 3600},
    {"duration", 1, 7 * 24 * 3600},
    {"jobs", 1, 256},
}};

const Bound* find_bound(std::string_view name) {
  for (const Bound& bound : bounds) {
    if (bound.name == name) return &bound;
  }
  return nullptr;
}

std::string range_text(const Bound& bound) {
  if (bound.name == "seed") return "a number";
  return "a number from " + std::to_string(bound.minimum) + " to " + std::to_string(bound.maximum);
}

std::optional<OptionError> set_value(Options& options, const Bound& bound, std::string_view text) {
  auto parsed = harness::parse_unsigned(text, bound.maximum);
  std::string refusal = "argument for --" + std::string(bound.name) + " must be " +
                        range_text(bound) + " (was '" + std::string(text) + "'";
  if (const std::string* reason = std::get_if<std::string>(&parsed)) {
    return OptionError{refusal + ": " + *reason + ")"};
  }
  std::uint64_t value = std::get<std::uint64_t>(parsed);
  if (value < bound.minimum) return OptionError{refusal + ")"};
  if (bound.name == "seed") {
    options.plan.seed = value;
  } else if (bound.name == "steps") {
    options.plan.steps = static_cast<std::size_t>(value);
  } else if (bound.name == "agents") {
    options.plan.agents = static_cast<std::size_t>(value);
  } else if (bound.name == "threads") {
    options.plan.threads = static_cast<std::size_t>(value);
  } else if (bound.name == "max-body") {
    options.plan.max_body = static_cast<std::size_t>(value);
  } else if (bound.name == "run-limit") {
    options.run_limit = std::chrono::seconds(value);
  } else if (bound.name == "busy-wait") {
    options.busy_wait = std::chrono::seconds(value);
  } else if (bound.name == "duration") {
    options.duration = std::chrono::seconds(value);
  } else if (bound.name == "jobs") {
    options.jobs = static_cast<std::size_t>(value);
  } else {
    options.plan.kill_percent = static_cast<int>(value);
  }
  return std::nullopt;
}

// Each promise by the name a report gives it, and its sentence filled to the width of the rest.
std::string promises_text() {
  constexpr std::size_t width = 80;
  const std::string indent(8, ' ');
  std::string text = "Promises checked (with --host, those marked so too):\n";
  for (const Promise& promise : promises()) {
    text += "    " + std::string(promise.name) + (promise.host_only ? " (--host)" : "") + "\n";
    std::string line = indent;
    std::string_view rest = promise.sentence;
    while (!rest.empty()) {
      std::size_t end = rest.find(' ');
      std::string_view word = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
        text += line + "\n";
        line = indent;
      }
      line += (line.size() > indent.size() ? " " : "") + std::string(word);
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

OptionsOutcome parse_options(const std::vector<std::string>& arguments,
                             std::uint64_t fallback_seed) {
  Options options;
  options.plan = PlanSettings{fallback_seed,   default_steps,        default_agents,
                              default_threads, default_kill_percent, default_max_body};
  options.run_limit = default_run_limit;
  options.busy_wait = default_busy_wait;
  std::vector<std::string_view> seen;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    if (argument == "-h" || argument == "--help") return HelpRequested{};
    if (!argument.starts_with("--")) {
      return OptionError{"unexpected argument '" + std::string(argument) + "'"};
    }
    std::string_view body = argument.substr(2);
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    if (name == "host") {
      if (equals != std::string_view::npos) return OptionError{"Option 'host' takes no value"};
      if (options.plan.host) return OptionError{"Option 'host' given more than once"};
      options.plan.host = true;
      continue;
    }
    const Bound* bound = find_bound(name);
    if (bound == nullptr && name != "format") {
      return OptionError{"Unrecognized option: '" + std::string(name) + "'"};
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return OptionError{"Option '" + std::string(name) + "' given more than once"};
    }
    seen.push_back(name);
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (index + 1 < arguments.size()) {
      value = arguments[++index];
    } else {
      return OptionError{"Argument to option '" + std::string(name) + "' missing"};
    }
    if (bound == nullptr) {
      if (value != "text" && value != "json") {
        return OptionError{"argument for --format must be 'text' or 'json' (was '" +
                           std::string(value) + "')"};
      }
      options.format = value == "json" ? OutputFormat::json : OutputFormat::text;
      continue;
    }
    if (auto refusal = set_value(options, *bound, value)) return *refusal;
  }
  return options;
}

std::string help_text(const std::string& program) {
  return "Usage: " + program +
         " [OPTIONS]\n"
         "\n"
         "Runs random sequences of deliveries, hook-check and hook-idle runs, spool rows\n"
         "and sessions moving between agents, several at once and some killed midway,\n"
         "against the CLI this program was built with, and checks every step against the\n"
         "promises below, reading each hook's output as the host reads it. On the first\n"
         "broken promise it replays the seed, shrinks the sequence until it is 1-minimal\n"
         "(without any one of its operations, kills or delays it no longer fails; a race's\n"
         "candidates get as many runs each as its rate of failing asks for) or 400 attempts\n"
         "are spent, and prints it. When every promise held it prints a summary line, then\n"
         "each subcommand's median and 99th-percentile run time in milliseconds. On a\n"
         "terminal a progress line is rewritten in place.\n"
         "\n"
         "Options:\n"
         "        --seed N        Seed of the sequence (default: drawn from the clock)\n"
         "        --steps N       Number of steps, 1 to 50000 (default " +
         std::to_string(default_steps) +
         ")\n"
         "        --agents N      Number of agents, 1 to 99 (default " +
         std::to_string(default_agents) +
         ")\n"
         "        --threads N     Most operations run at once, 1 to 16 (default " +
         std::to_string(default_threads) +
         ")\n"
         "        --kill PERCENT  Share of CLI runs killed at a random moment, 0 to 100\n"
         "                        (default " +
         std::to_string(default_kill_percent) +
         ")\n"
         "        --max-body BYTES\n"
         "                        Longest message body sent, 64 to 16777216 (default " +
         std::to_string(default_max_body) +
         ");\n"
         "                        lower it to the limit your CLI documents\n"
         "        --run-limit SECONDS\n"
         "                        Longest a run may take before it counts as a hook that\n"
         "                        never returns, 1 to 3600 (default " +
         std::to_string(default_run_limit.count()) +
         ")\n"
         "        --busy-wait SECONDS\n"
         "                        How long the CLI waits for a spool that another writer\n"
         "                        holds, 1 to 3600 (default " +
         std::to_string(default_busy_wait.count()) +
         "); runs that meet a held\n"
         "                        spool may take this much longer than the run limit\n"
         "        --duration SECONDS\n"
         "                        Run seed after seed, from the seed given, each in a home\n"
         "                        of its own, until this much time has passed, 1 to 604800;\n"
         "                        the sequences running then finish, and the summary gives\n"
         "                        the seeds that ran and their totals. The first broken\n"
         "                        promise stops the run and is reported with its one seed\n"
         "                        (default: the one sequence of the seed)\n"
         "        --jobs N        How many sequences of a --duration run go at once, 1 to\n"
         "                        256 (default: the number of logical processors)\n"
         "        --format FORMAT What to print at the end: text, or json for one JSON\n"
         "                        object with the seeds, steps, runs, kills, messages, the\n"
         "                        hooks' run times, the verdict and any counterexample\n"
         "                        (default text)\n"
         "        --host          Also check what a real host needs beyond the promises:\n"
         "                        hook output that begins with \"{\" is one valid JSON\n"
         "                        value; hooks with the session id in the payload only, and\n"
         "                        with standard input on a terminal (POSIX); hook-checks whose\n"
         "                        output cannot be written (its reader gone, or a full device\n"
         "                        on POSIX), after which every message must still wait with\n"
         "                        its marker; spool rows with a time to live, fresh (shown)\n"
         "                        and expired (never shown); foreign perches with a missing\n"
         "                        or broken info.json; TREL_HOME away from HOME/.trel; and,\n"
         "                        in a sequence of 10 steps or more, one step (step 300, or\n"
         "                        the last) that holds one agent's spool locked past the busy\n"
         "                        wait while a hook-check and a delivery meet it: they must\n"
         "                        end in time, the check exit 0, and nothing may be lost.\n"
         "                        hook_soak must not itself run with VORN_SESSION_ID set\n"
         "    -h, --help          Display this message\n"
         "\n" +
         promises_text() +
         "\n"
         "Exit status: 0 when every promise held, 1 when one was broken, 2 for a bad\n"
         "command line, 101 when the soak itself could not run (the home, the spool, starting\n"
         "the CLI, writing the output).\n";
}

std::string replay_arguments(const Options& options) {
  const PlanSettings& plan = options.plan;
  return "--seed " + std::to_string(plan.seed) + " --steps " + std::to_string(plan.steps) +
         " --agents " + std::to_string(plan.agents) + " --threads " + std::to_string(plan.threads) +
         " --kill " + std::to_string(plan.kill_percent) + " --max-body " +
         std::to_string(plan.max_body) + " --run-limit " +
         std::to_string(options.run_limit.count()) + " --busy-wait " +
         std::to_string(options.busy_wait.count()) + (plan.host ? " --host" : "");
}

}  // namespace soak
