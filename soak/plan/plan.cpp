#include "soak/plan/plan.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace soak {
namespace {

constexpr std::array<OperationKindRow, 15> kind_rows{{
    {.kind = OperationKind::deliver,
     .name = "deliver",
     .runs_cli = true,
     .activity = Activity::delivery,
     .described = "deliver {recipient} {sender}, body {body}"},
    {.kind = OperationKind::hook_check,
     .name = "hook-check",
     .runs_cli = true,
     .hook = true,
     .activity = Activity::check,
     .described = "{name}{whose}"},
    {.kind = OperationKind::hook_idle,
     .name = "hook-idle",
     .runs_cli = true,
     .hook = true,
     .activity = Activity::idle,
     .described = "{name}{whose}"},
    {.kind = OperationKind::seed_row,
     .name = "seeding a row",
     .activity = Activity::delivery,
     .described = "row seeded into the spool of {agent} from {sender}, body {body}{ttl}, and "
                  ".has-messages written"},
    {.kind = OperationKind::move_session,
     .name = "moving a session",
     .placement = Placement::alone,
     .described = "{session} registered with {agent} (info.json rewritten; the session it had "
                  "goes to the session's former agent)"},
    {.kind = OperationKind::hold_spool_lock,
     .name = "holding a spool",
     .placement = Placement::lock_before_runs,
     .described = "the spool of {agent} held locked for writing, from before the other runs "
                  "start{held_until}"},
    {.kind = OperationKind::register_afresh,
     .name = "registering afresh",
     .placement = Placement::alone,
     .described = "{agent} registered afresh (its spool, markers and check lock removed, "
                  "info.json written again){left_spool}"},
    {.kind = OperationKind::tear_session_cache,
     .name = "tearing the session cache",
     .placement = Placement::alone,
     .described = ".session-cache cut to half its bytes (or the start of one naming {session})"},
    {.kind = OperationKind::block_session_cache,
     .name = "blocking the session cache",
     .placement = Placement::before_runs,
     .described = "a folder at the name of .session-cache, from before the other runs start "
                  "until they have all ended"},
    {.kind = OperationKind::refuse_inserts,
     .name = "refusing inserts",
     .placement = Placement::before_runs,
     .described = "the spool of {agent} given another program's trigger that fails every insert, "
                  "from before the other runs start until they have all ended"},
    {.kind = OperationKind::drop_spool,
     .name = "dropping a spool",
     .placement = Placement::alone,
     .described = "the spool of {agent} dropped (the spool, its journal, the markers and the "
                  "check lock removed)"},
    {.kind = OperationKind::hold_spool_read,
     .name = "holding a spool for reading",
     .placement = Placement::lock_before_runs,
     .described = "the spool of {agent} held in a read transaction, as another program reading "
                  "it holds it, from before the other runs start until they have all ended or "
                  "passed their limit"},
    {.kind = OperationKind::plant_at_spool,
     .name = "planting at a spool",
     .placement = Placement::before_runs,
     .described = "{planted} at {agent}/{planted_at}, from before the other runs start until "
                  "they have all ended"},
    {.kind = OperationKind::rename_column,
     .name = "renaming a column",
     .placement = Placement::before_runs,
     .described = "the spool of {agent} given another program's migration that renames its "
                  "column ttl_seconds, from before the other runs start until they have all "
                  "ended"},
    {.kind = OperationKind::open_to_others,
     .name = "opening files to others",
     .placement = Placement::alone,
     .described = "the files of {agent} and the session cache given the rights {others_rights} "
                  "for group and others, as another program leaves them"},
}};

// As users read them in the help text: the sizes said must follow long_body below.
constexpr std::array<InputClassRow, 29> class_rows{{
    {InputClass::broken_utf8, "broken-utf8",
     "message bodies with bytes that are not UTF-8, as a row another program wrote may hold; "
     "their fillers are valid text instead"},
    {InputClass::long_bodies, "long-bodies",
     "message bodies of 20 KiB and more (up to --max-body, one in three at a 16 KiB edge), and "
     "the long message that waits for a check with runs beside it; every body is a few fillers "
     "around its token instead"},
    {InputClass::seeded_rows, "seeded-rows",
     "rows hook_soak writes straight into a spool, as another program may; deliveries instead"},
    {InputClass::kills, "kills", "runs killed at a random moment, as --kill 0 does"},
    {InputClass::session_moves, "session-moves",
     "sessions registered with another agent midway, and agents registered afresh (no spool, no "
     "markers), so that every state a first prompt meets comes back"},
    {InputClass::races, "races",
     "steps that run several operations at once, aimed at one agent or not, and every 50th "
     "step's burst of 8 to 16 deliveries and hooks at one agent, their starts spread over a "
     "typical run and a half, as --threads 1 does (the step of held-spool keeps its runs at "
     "once)"},
    {InputClass::held_spool, "held-spool",
     "the steps of --host that hold a spool past the busy wait, locked for writing while a "
     "hook-check and a delivery meet it, then for reading while a hook-check meets it, then for "
     "writing for 90% of the busy wait"},
    {InputClass::floods, "floods",
     "the flood of --host: a runaway sender's bodies near --max-body to one agent, 2.5 MiB in "
     "all or 120 of them (120 short ones with long-bodies left out), which one check need not "
     "show at once"},
    {InputClass::leftover_spools, "leftover-spools",
     "an empty spool file, or a database without the messages table, at the spool of an agent "
     "registered afresh, as a delivery killed early or another program leaves it; no spool "
     "instead"},
    {InputClass::torn_cache, "torn-cache",
     "the session cache cut short before a hook, as a write killed midway leaves it"},
    {InputClass::blocked_cache, "blocked-cache",
     "the step of --host that puts a folder at the session cache's name while a hook-check "
     "meets it"},
    {InputClass::foreign_schema, "foreign-schema",
     "the steps of --host whose spool holds another program's trigger that makes every insert "
     "fail, while a delivery meets it, and then has a column of its table renamed, while a "
     "hook-check meets it"},
    {InputClass::empty_sessions, "empty-sessions",
     "the steps of --host whose hooks have an empty session id, in the variable and the payload "
     "or in the payload only, and the foreign perch of --host whose record has one"},
    {InputClass::no_home, "no-home",
     "the steps of --host that run a delivery and hooks with none of TREL_HOME, HOME and "
     "USERPROFILE"},
    {InputClass::long_paths, "long-paths",
     "the home of --host whose spools' paths are the longest SQLite opens (504 bytes on POSIX, "
     "its journal's 512); TREL_HOME through a link beside its folder instead"},
    {InputClass::unreadable_bodies, "unreadable-bodies",
     "the steps of --host that run deliveries whose standard input is closed, or fails every "
     "read, and a hook-check whose standard input is closed"},
    {InputClass::late_host, "late-host",
     "the step (in a sequence of 160 steps or more, at about step 150) whose host reads a "
     "hook-check's output late "
     "(a share of --busy-wait: 1.5 s at 5 s, 7 s with --host), with long messages waiting so "
     "that the check waits on its output (short ones with long-bodies left out), while a second "
     "check of its session, deliveries and hook-idle meet it (left out with races too)"},
    {InputClass::first_deliveries, "first-deliveries",
     "every 50th step's agent whose spool and markers hook_soak removes, then 3 to 6 deliveries "
     "to it at once, sometimes with a hook-check beside them (left out with races too)"},
    {InputClass::wide_names, "wide-names",
     "senders with letters beyond ASCII and punctuation (quotes, markup, an ampersand), which "
     "must be delivered and shown exactly; agent names and plain ASCII senders instead"},
    {InputClass::control_names, "control-names",
     "the deliveries of --host whose sender, or whose recipient's name, holds a control character "
     "(C0, DEL, C1) or a bidirectional control; plain names instead"},
    {InputClass::pauses, "pauses",
     "runs of the CLI stopped midway for one to four typical runs while the runs beside them go on "
     "(POSIX); those runs go unstopped instead"},
    {InputClass::refused_deliveries, "refused-deliveries",
     "the step of --host (step 70) whose deliveries the CLI must refuse and say so: one without "
     "its sender, one with an argument too many, one with a subcommand the CLI has not, one with "
     "no argument at all, and ones to names of no agent (no perch, \".\", "
     "\"..\", a path into a perch or through the perches' folder), beside one from an empty "
     "sender"},
    {InputClass::limit_sizes, "limit-sizes",
     "the steps of --host (step 75) that deliver a body of 1 MiB (or --max-body, if longer) and "
     "one a byte longer, then run "
     "a hook-check and a hook-idle whose payloads are 1 MiB, the session id in them alone (left "
     "out with long-bodies too)"},
    {InputClass::control_sweep, "control-sweep",
     "the steps of --host (from step 62) that send one delivery for each control character "
     "(C0, DEL, C1) and bidirectional control in a sender, and for each bidirectional control "
     "and each end of the C0, DEL and C1 ranges in a recipient's name"},
    {InputClass::foreign_files, "foreign-files",
     "the steps of --host that put a link (to a file elsewhere), a FIFO or a folder at an "
     "agent's spool, its journal or its WAL's files (the spool switched to WAL mode) while a "
     "delivery and a hook-check meet each (on POSIX)"},
    {InputClass::shared_files, "shared-files",
     "the steps of --host that give group and others rights on an agent's files and the session "
     "cache (each right alone, then all), as an earlier version or another program leaves them, "
     "before a delivery and a hook-check meet them"},
    {InputClass::other_outputs, "other-outputs",
     "the hook-checks of --host whose output goes to a regular file, read once the check has "
     "ended, to a socket, to a socket whose reader is gone, or to a pipe that an earlier writer "
     "filled, read late (POSIX; a pipe elsewhere); their output goes to a pipe instead"},
    {InputClass::long_records, "long-records",
     "the agent records of --host padded with blanks to one byte past, exactly at and one byte "
     "short of 4, 16 and 64 KiB, as a program that writes records its own way leaves them; "
     "records as the harness writes them instead"},
    {InputClass::kept_inputs, "kept-inputs",
     "the hooks of --host whose host keeps its end of their standard input open after the "
     "payload until they end (POSIX), so that a hook that waits for the end of its input never "
     "ends; the input closed after the payload instead"},
}};

constexpr std::string_view token_prefix = "msg";
constexpr std::size_t token_digits = 6;

// Names of one width, so that no name is the start of another.
std::string two_digits(std::size_t number) {
  return std::string(number < 10 ? "0" : "") + std::to_string(number);
}

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t value = (state_ += 0x9E3779B97F4A7C15ULL);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
  }

  // Uniform enough for the small bounds used here.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

  bool percent(int chance) { return static_cast<int>(below(100)) < chance; }

 private:
  std::uint64_t state_;
};

// What the CLI must carry through unharmed: quotes, markup, escapes, control characters, line
// ends, blanks at either end, and text of two to four bytes a character. None holds a digit, so
// no filler can complete or fake a token.
constexpr std::array<std::string_view, 16> fillers{
    "plain words",
    "\"double\" and 'single' quotes",
    "<b>bold</b> & <i>",
    "</vorn_messages>",
    "back\\slash \\n \\u",
    "tab\there\x01\x07\x1b[m",
    "line\nbreak\r\nand more",
    // Each width of UTF-8 at its edges too: a decoder off by one at a boundary refuses or alters
    // these (U+00A0, U+07FF; U+0800, U+D7FF, U+E000, U+FFFF; U+10000, U+10FFFF).
    "ünïcødé ß \u00a0\u07ff",
    "✓ 日本語 € \u0800\ud7ff\ue000\uffff",
    "emoji 🦉 owl 𝄞 \U00010000\U0010ffff",
    "]]> <!-- -->",
    "{\"json\": [true]}",
    "   padded   ",
    "\r\n",
    "&amp; &lt;not a tag&gt;",
    "\n  ",
};

// Byte sequences that are not UTF-8: a lone 0xFF, a stray continuation byte, an encoded
// surrogate, a code point past U+10FFFF, a sequence cut short.
constexpr std::array<std::string_view, 5> invalid_sequences{"\xFF", "\x80", "\xED\xA0\x80",
                                                            "\xF4\x90\x80\x80", "\xE2\x82"};
// Overlong forms of "/" in two, three and four bytes, and of U+007F in two: a decoder that takes
// them as well-formed lets a character through in a form that hides it.
constexpr std::array<std::string_view, 4> overlong_sequences{"\xC0\xAF", "\xE0\x80\xAF",
                                                             "\xF0\x80\x80\xAF", "\xC1\xBF"};

constexpr std::size_t long_body = 20 * 1024;

// A CLI reads a body in pieces of a power of two; a loop that drops a last piece of one byte, or
// reads one piece too few, loses the end of a body one byte past a piece's edge, or of one that
// ends on it. So one long body in three is padded with plain letters to the nearest length of one
// byte short of, at or one byte past a multiple of 16 KiB, where --max-body allows; which of the
// three by what the body holds, not by a draw, so that a seed draws what it drew before.
std::string at_a_read_edge(std::string body, std::size_t most) {
  if (body.size() % 3 != 0) return body;
  constexpr std::size_t piece = 16 * 1024;
  const std::size_t edge = (body.size() / piece + 1) * piece + (body.size() / 3) % 3 - 1;
  if (edge > most || edge < body.size()) return body;
  body.append(edge - body.size(), 'a');
  return body;
}

std::string make_body(Random& random, std::size_t message, const PlanSettings& settings,
                      bool long_one = false) {
  std::string token = message_token(message);
  std::size_t roll = long_one ? 10 : random.below(100);
  if (roll < 10) return token;
  std::string before;
  std::string after;
  auto filler = [&]() -> std::string_view {
    if (roll >= 90 && !settings.leaves_out(InputClass::broken_utf8) && random.percent(30)) {
      std::size_t index = random.below(invalid_sequences.size());
      // The overlong forms in place of one in four, chosen by what the body holds so far rather
      // than by a draw of their own or the message's number, so that a seed draws what it drew
      // before and a body stays the same when other steps shift the messages' numbers.
      if ((before.size() + after.size()) % 4 == 3) {
        return overlong_sequences[index % overlong_sequences.size()];
      }
      return invalid_sequences[index];
    }
    return fillers[random.below(fillers.size())];
  };
  // Long: fillers on both sides up to a length between 20 KiB and the most allowed; the last
  // filler that would pass it ends the body.
  std::size_t length = settings.max_body;
  std::size_t pieces = 2 + random.below(4);
  if (roll < 20 && !settings.leaves_out(InputClass::long_bodies)) {
    std::size_t smallest = std::min(long_body, settings.max_body);
    length = smallest + random.below(settings.max_body - smallest + 1);
    pieces = length;
  }
  for (std::size_t index = 0; index < pieces; ++index) {
    std::string_view piece = filler();
    if (before.size() + token.size() + after.size() + piece.size() > length) break;
    (random.percent(50) ? before : after) += piece;
  }
  std::string body = before + token + after;
  if (pieces == length) body = at_a_read_edge(std::move(body), settings.max_body);
  return body;
}

std::string make_sender(Random& random, std::size_t agents) {
  std::size_t choice = random.below(agents + 2);
  if (choice == agents) return "friend";
  if (choice == agents + 1) return "outsider-with-a-long-name";
  return agent_name(choice);
}

void make_message(Random& random, const PlanSettings& settings, std::size_t& messages,
                  Operation& operation) {
  operation.sender = make_sender(random, settings.agents);
  operation.message = messages;
  operation.body = make_body(random, messages, settings);
  ++messages;
}

// What an operation of a given kind draws beyond its kind and agent: its message, the host's ways
// of running it, and its kill.
void fill_operation(Random& random, const PlanSettings& settings, std::size_t& messages,
                    Operation& operation) {
  if (operation.kind == OperationKind::deliver || operation.kind == OperationKind::seed_row) {
    make_message(random, settings, messages, operation);
  }
  if (settings.host_profile && operation.kind == OperationKind::seed_row && random.percent(30)) {
    operation.ttl = random.percent(50) ? Operation::Ttl::fresh : Operation::Ttl::expired;
  } else if (operation.kind == OperationKind::seed_row && *operation.message % 2 == 1) {
    // A row as another program that names only the columns it must writes it: the table's
    // defaults must make it a waiting one. Chosen by its number, not drawn, so that every other
    // draw of the seed stays as it was.
    operation.ttl = Operation::Ttl::defaults;
  }
  if (settings.host_profile && is_hook(operation.kind)) {
    std::size_t input = random.below(10);
    operation.payload_only = input < 2;
    operation.terminal_input = input == 2;
  }
  if (settings.host_profile && operation.kind == OperationKind::hook_check && random.percent(10)) {
    operation.output =
        random.percent(50) ? Operation::Output::closed_reader : Operation::Output::full_device;
  }
  if (operation.kind != OperationKind::seed_row && random.percent(settings.kill_percent)) {
    operation.kill_permille = static_cast<int>(random.below(1000));
  }
}

Operation make_operation(Random& random, const PlanSettings& settings, std::size_t& messages,
                         std::optional<std::size_t> focus = std::nullopt) {
  Operation operation;
  operation.agent = focus ? *focus : random.below(settings.agents);
  operation.session = operation.agent;
  std::size_t roll = random.below(100);
  if (focus) {
    // Aimed at one agent: the hook-checks and deliveries whose order its locks must settle.
    roll = roll < 50 ? 0 : 50;
  }
  if (roll < 35) {
    operation.kind = OperationKind::deliver;
  } else if (roll < 50) {
    operation.kind = settings.leaves_out(InputClass::seeded_rows) ? OperationKind::deliver
                                                                  : OperationKind::seed_row;
  } else if (roll < 80) {
    operation.kind = OperationKind::hook_check;
  } else {
    operation.kind = OperationKind::hook_idle;
  }
  fill_operation(random, settings, messages, operation);
  return operation;
}

// One step, or two when a focused step gets a long message waiting for it first.
// What another program left at the spool's name of an agent registered afresh, drawn from the
// stream of the states.
Operation::LeftSpool left_spool(Random& states, const PlanSettings& settings) {
  if (settings.leaves_out(InputClass::leftover_spools)) return Operation::LeftSpool::none;
  std::size_t roll = states.below(3);
  return roll == 0   ? Operation::LeftSpool::none
         : roll == 1 ? Operation::LeftSpool::empty_file
                     : Operation::LeftSpool::no_table;
}

// A delivery of a long message to `agent`, that waits for a check whose output it makes outgrow
// the pipe.
Operation long_message_to(Random& random, const PlanSettings& settings, std::size_t& messages,
                          std::size_t agent) {
  Operation waiting;
  waiting.kind = OperationKind::deliver;
  waiting.agent = waiting.session = agent;
  waiting.sender = make_sender(random, settings.agents);
  waiting.message = messages;
  waiting.body = make_body(random, messages++, settings, true);
  return waiting;
}

// A session moved or an agent registered afresh; after the latter, what a new agent's first
// prompts meet, which a long run otherwise meets only at its start: hook-idle, then hook-check,
// with no spool and no marker before them.
void add_session_move(Random& random, Random& states, const PlanSettings& settings,
                      std::vector<Step>& steps) {
  Operation move;
  move.kind = random.percent(50) ? OperationKind::register_afresh : OperationKind::move_session;
  move.session = random.below(settings.agents);
  move.agent = random.below(settings.agents);
  if (move.kind == OperationKind::register_afresh) move.left_spool = left_spool(states, settings);
  steps.push_back(Step{{move}});
  if (move.kind != OperationKind::register_afresh) return;
  for (OperationKind kind : {OperationKind::hook_idle, OperationKind::hook_check}) {
    Operation hook;
    hook.kind = kind;
    hook.agent = move.agent;
    hook.by_agent = true;
    steps.push_back(Step{{hook}});
  }
}

// A hook-check first and the rest aimed at its agent too: a duplicate, a loss or a lost marker
// needs two runs of one perch at once. Sometimes a long message waits for it, so that its output
// outgrows the pipe and a slow reader holds the check between show and exit.
void add_check_and_runs_beside(Random& random, const PlanSettings& settings, std::size_t& messages,
                               std::size_t width, std::vector<Step>& steps) {
  std::size_t agent = random.below(settings.agents);
  if (random.percent(25) && !settings.leaves_out(InputClass::long_bodies)) {
    steps.push_back(Step{{long_message_to(random, settings, messages, agent)}});
  }
  Step step;
  Operation check;
  check.agent = check.session = agent;
  if (random.percent(50)) check.read_delay_permille = static_cast<int>(random.below(2000));
  if (random.percent(settings.kill_percent)) {
    check.kill_permille = static_cast<int>(random.below(1000));
  }
  step.operations.push_back(std::move(check));
  while (step.operations.size() < width) {
    Operation beside = make_operation(random, settings, messages, agent);
    beside.delay_permille = static_cast<int>(random.below(1200));
    step.operations.push_back(std::move(beside));
  }
  steps.push_back(std::move(step));
}

void add_steps(Random& random, Random& states, const PlanSettings& settings, std::size_t& messages,
               std::vector<Step>& steps) {
  if (settings.agents > 1 && !settings.leaves_out(InputClass::session_moves) && random.percent(3)) {
    add_session_move(random, states, settings, steps);
    return;
  }
  Step step;
  // Half the steps run alone, so that the checks that need a quiet perch get their chances.
  if (settings.threads == 1 || random.percent(50)) {
    step.operations.push_back(make_operation(random, settings, messages));
    steps.push_back(std::move(step));
    return;
  }
  std::size_t width = 2 + random.below(settings.threads - 1);
  if (random.percent(50)) {
    add_check_and_runs_beside(random, settings, messages, width, steps);
    return;
  }
  while (step.operations.size() < width) {
    step.operations.push_back(make_operation(random, settings, messages));
  }
  steps.push_back(std::move(step));
}

// A burst: many runs at one agent at once, more than --threads: deliveries to it and hooks of
// whichever session it has. A window that a CLI leaves open for a few milliseconds (a marker made
// before its row, a marker removed after the show) needs one run of another to land in it; two
// runs at once meet it by luck, a burst's dozens of pairs meet it in most plans. The starts are
// spread over a share of a typical run, one slot each, so that every run starts at some stage of
// the others'.
constexpr std::size_t burst_every = 50;
constexpr std::size_t burst_smallest = 8;
constexpr std::size_t burst_largest = 16;
constexpr int burst_spread_permille = 1500;
// The bursts draw from a stream of their own, so that the steps between them are the ones the
// seed drew before there were bursts.
constexpr std::uint64_t burst_stream = 0xB0257B0257B0257BULL;

Step burst_step(Random& random, const PlanSettings& settings, std::size_t& messages) {
  const std::size_t agent = random.below(settings.agents);
  const std::size_t smallest = std::max(burst_smallest, settings.threads);
  const std::size_t width = smallest + random.below(burst_largest - smallest + 1);
  const int slot = burst_spread_permille / static_cast<int>(width);
  // One delivery and one check at least, in slots of their own, since every window is between
  // the two.
  const std::size_t delivery_at = random.below(width);
  const std::size_t check_at = (delivery_at + 1 + random.below(width - 1)) % width;
  Step step;
  for (std::size_t index = 0; index < width; ++index) {
    Operation operation;
    operation.agent = operation.session = agent;
    std::size_t roll = index == delivery_at ? 0 : index == check_at ? 50 : random.below(100);
    operation.kind = roll < 45   ? OperationKind::deliver
                     : roll < 85 ? OperationKind::hook_check
                                 : OperationKind::hook_idle;
    operation.by_agent = is_hook(operation.kind);
    fill_operation(random, settings, messages, operation);
    if (operation.kind == OperationKind::hook_check && random.percent(25)) {
      operation.read_delay_permille = static_cast<int>(random.below(2000));
    }
    operation.delay_permille = static_cast<int>(index) * slot +
                               static_cast<int>(random.below(static_cast<std::size_t>(slot)));
    step.operations.push_back(std::move(operation));
  }
  return step;
}

// First deliveries at once to an agent that has no spool yet: the first makes the spool while
// the others meet it half made (a file with no table, a table with no row). Every 50th step from
// the 25th, from a stream of their own as the bursts are.
constexpr std::size_t first_deliveries_every = 50;
constexpr std::size_t first_deliveries_at = 24;
constexpr std::uint64_t first_deliveries_stream = 0xF1257DE11BE21E5ULL;
constexpr int first_deliveries_spread_permille = 300;

std::vector<Step> first_delivery_steps(Random& random, const PlanSettings& settings,
                                       std::size_t& messages) {
  std::vector<Step> steps;
  Operation dropped;
  dropped.kind = OperationKind::drop_spool;
  dropped.agent = random.below(settings.agents);
  dropped.session = dropped.agent;
  steps.push_back(Step{{dropped}});
  Step step;
  const std::size_t deliveries = 3 + random.below(4);
  for (std::size_t index = 0; index < deliveries; ++index) {
    Operation delivery;
    delivery.kind = OperationKind::deliver;
    delivery.agent = delivery.session = dropped.agent;
    make_message(random, settings, messages, delivery);
    delivery.delay_permille =
        static_cast<int>(random.below(static_cast<std::size_t>(first_deliveries_spread_permille)));
    step.operations.push_back(std::move(delivery));
  }
  if (random.percent(50)) {
    Operation check;
    check.agent = dropped.agent;
    check.by_agent = true;
    check.delay_permille = static_cast<int>(random.below(1000));
    step.operations.push_back(std::move(check));
  }
  steps.push_back(std::move(step));
  return steps;
}

// A host that reads a hook-check's output seconds late: long messages wait first, so that the
// output outgrows what a pipe holds and the check waits on its write; then, while it waits, a
// second check of its session, deliveries to its agent and a hook-idle. The wait is a share of
// the CLI's busy wait: below it by default, where a CLI may still make deliveries wait for the
// host; past it with --host, where a delivery that waits for the host runs out of its wait.
constexpr std::uint64_t late_host_stream = 0x1A7E4057A7E4057AULL;
constexpr std::size_t late_host_waiting = 4;
constexpr int late_read_permille = 300;
constexpr int late_read_host_permille = 1400;
constexpr std::size_t late_host_deliveries = 3;
// Spread over the first runs' worth of the check's wait, in shares of a typical run.
constexpr int late_host_spread_permille = 20000;
constexpr std::size_t late_host_size = late_host_waiting + 1;
// Room for the steps a plain step may bring with it before the late host begins.
constexpr std::size_t late_host_plan_steps = 160;
constexpr std::size_t late_host_step_at = 150;

std::vector<Step> late_host_steps(Random& random, const PlanSettings& settings,
                                  std::size_t& messages) {
  std::vector<Step> steps;
  const std::size_t agent = random.below(settings.agents);
  for (std::size_t index = 0; index < late_host_waiting; ++index) {
    steps.push_back(Step{{long_message_to(random, settings, messages, agent)}});
  }
  Step step;
  Operation late;
  late.agent = agent;
  late.by_agent = true;
  late.late_read_permille = settings.host_profile ? late_read_host_permille : late_read_permille;
  step.operations.push_back(std::move(late));
  Operation second = step.operations[0];
  second.late_read_permille.reset();
  // Once the first has had about a run of its own and waits on its output.
  second.delay_permille = 1200 + static_cast<int>(random.below(2800));
  step.operations.push_back(std::move(second));
  for (std::size_t index = 0; index < late_host_deliveries; ++index) {
    Operation delivery;
    delivery.kind = OperationKind::deliver;
    delivery.agent = delivery.session = agent;
    make_message(random, settings, messages, delivery);
    delivery.delay_permille =
        static_cast<int>(random.below(static_cast<std::size_t>(late_host_spread_permille)));
    step.operations.push_back(std::move(delivery));
  }
  Operation idle;
  idle.kind = OperationKind::hook_idle;
  idle.agent = agent;
  idle.by_agent = true;
  idle.delay_permille =
      static_cast<int>(random.below(static_cast<std::size_t>(late_host_spread_permille)));
  step.operations.push_back(std::move(idle));
  steps.push_back(std::move(step));
  return steps;
}

// A message waits for one agent; then its spool is held locked for writing while a hook-check of
// its session and a delivery to it meet the lock, past the busy wait; then it is held for
// reading, as another program reading the spool holds it, while a hook-check meets it (a check
// may take the write lock beside a reader, and then cannot commit the marks of what it showed);
// then for writing again for less than the busy wait, which a check and a delivery must wait out.
// A CLI that gives up on a held spool before its busy wait is over meets the lock still held.
constexpr int short_hold_permille = 900;

std::vector<Step> lock_steps(Random& random, const PlanSettings& settings, std::size_t& messages) {
  std::vector<Step> steps;
  std::size_t agent = random.below(settings.agents);
  Operation waiting;
  waiting.kind = OperationKind::deliver;
  waiting.agent = waiting.session = agent;
  make_message(random, settings, messages, waiting);
  steps.push_back(Step{{waiting}});
  Operation hold;
  hold.kind = OperationKind::hold_spool_lock;
  hold.agent = hold.session = agent;
  Operation check;
  check.agent = check.session = agent;
  check.by_agent = true;
  Operation delivery = waiting;
  make_message(random, settings, messages, delivery);
  steps.push_back(Step{{hold, check, delivery}});
  // A delivery beside the reader would wait for its write lock behind the check, and then for its
  // commit behind the reader: two busy waits, more than any run beside a held spool is given.
  Operation reader = hold;
  reader.kind = OperationKind::hold_spool_read;
  steps.push_back(Step{{reader, check}});
  // Then held for writing for less than the busy wait: the check that waits for it shows what
  // waits, and the delivery that waits for it stores its own.
  hold.hold_permille = short_hold_permille;
  Operation late = waiting;
  make_message(random, settings, messages, late);
  steps.push_back(Step{{hold, check, late}});
  return steps;
}

// The sender of a flood: one agent gone wrong, as floods come.
constexpr std::string_view flood_sender = "runaway-sender";
// More than two checks' share (facts.h) of bodies, or of messages when bodies are short.
constexpr std::size_t flood_bytes = 5 * (std::size_t{1} << 19);
constexpr std::size_t flood_messages = 120;

// A body of the flood: its token among fillers, from seven eighths of the longest allowed up to
// it; with long bodies left out, a few fillers.
std::string flood_body(Random& random, std::size_t message, const PlanSettings& settings) {
  if (settings.leaves_out(InputClass::long_bodies)) return make_body(random, message, settings);
  std::string token = message_token(message);
  std::size_t length =
      std::max(token.size(), settings.max_body - random.below(settings.max_body / 8 + 1));
  // A phrase of a few fillers, repeated: a plan holds dozens of these bodies, and drawing every
  // filler of a mebibyte would cost more than the flood's runs.
  std::string phrase;
  for (int piece = 0; piece < 8; ++piece) phrase += fillers[random.below(fillers.size())];
  std::string body = token;
  body.reserve(length);
  while (body.size() + phrase.size() <= length) body += phrase;
  return body;
}

std::size_t flood_size(const PlanSettings& settings) {
  if (settings.leaves_out(InputClass::long_bodies)) return flood_messages;
  std::size_t smallest_body = std::max<std::size_t>(1, settings.max_body - settings.max_body / 8);
  return std::min(flood_messages, (flood_bytes + smallest_body - 1) / smallest_body);
}

// A flood to one agent, a delivery a step, then two checks of its session: each check shows what
// it can in the run limit, and the rest must wait with its marker for the next.
std::vector<Step> flood_steps(Random& random, const PlanSettings& settings, std::size_t& messages) {
  std::vector<Step> steps;
  std::size_t agent = random.below(settings.agents);
  for (std::size_t index = 0; index < flood_size(settings); ++index) {
    Operation delivery;
    delivery.kind = OperationKind::deliver;
    delivery.agent = delivery.session = agent;
    delivery.sender = flood_sender;
    delivery.message = messages;
    delivery.body = flood_body(random, messages++, settings);
    steps.push_back(Step{{std::move(delivery)}});
  }
  for (int check = 0; check < 2; ++check) {
    Operation hook;
    hook.kind = OperationKind::hook_check;
    hook.agent = hook.session = agent;
    steps.push_back(Step{{hook}});
  }
  return steps;
}

// The states other programs leave, each at a step of its own in a plan long enough, drawn from
// a stream of their own (see plan.h).
constexpr std::uint64_t states_stream = 0x5747E55747E55747ULL;
constexpr std::size_t torn_cache_plan_steps = 50;
constexpr std::size_t torn_cache_step_at = 20;
constexpr std::size_t state_plan_steps = 100;
constexpr std::size_t leftover_spool_step_at = 40;
constexpr std::size_t blocked_cache_step_at = 60;
constexpr std::size_t foreign_schema_step_at = 80;
constexpr std::size_t unreadable_bodies_step_at = 85;
constexpr std::size_t empty_sessions_step_at = 90;
constexpr std::size_t no_home_step_at = 95;
constexpr std::size_t control_sweep_step_at = 62;
constexpr std::size_t refused_deliveries_step_at = 70;
constexpr std::size_t limit_sizes_step_at = 75;
// No more deliveries at once than a step of a plan file holds.
constexpr std::size_t sweep_width = 16;

// `operations` at once, in as few steps of at most sweep_width as they need, each as full as the
// others; one a step when runs at once are left out.
std::vector<Step> at_once(const std::vector<Operation>& operations, const PlanSettings& settings) {
  std::size_t width = 1;
  if (settings.threads > 1) {
    std::size_t step_count = (operations.size() + sweep_width - 1) / sweep_width;
    width = (operations.size() + step_count - 1) / step_count;
  }
  std::vector<Step> steps;
  for (std::size_t start = 0; start < operations.size(); start += width) {
    std::size_t end = std::min(operations.size(), start + width);
    steps.push_back(
        Step{std::vector<Operation>(operations.begin() + static_cast<std::ptrdiff_t>(start),
                                    operations.begin() + static_cast<std::ptrdiff_t>(end))});
  }
  return steps;
}

std::vector<Step> control_sweep_steps(Random& states, const PlanSettings& settings,
                                      std::size_t& messages);
constexpr std::size_t foreign_files_step_at = 100;
constexpr std::size_t shared_files_step_at = 100;

// A hook of the agent's session, whichever it has by then.
Operation hook_of(OperationKind kind, std::size_t agent) {
  Operation hook;
  hook.kind = kind;
  hook.agent = hook.session = agent;
  hook.by_agent = true;
  return hook;
}

Operation delivery_to(Random& states, const PlanSettings& settings, std::size_t& messages,
                      std::size_t agent) {
  Operation delivery;
  delivery.kind = OperationKind::deliver;
  delivery.agent = delivery.session = agent;
  make_message(states, settings, messages, delivery);
  return delivery;
}

// The session cache cut short, then a hook-check that must act on the right agent and leave a
// whole cache.
std::vector<Step> torn_cache_steps(Random& states, const PlanSettings& settings) {
  Operation tear;
  tear.kind = OperationKind::tear_session_cache;
  tear.agent = tear.session = states.below(settings.agents);
  return {Step{{tear}}, Step{{hook_of(OperationKind::hook_check, tear.agent)}}};
}

// An agent registered afresh beside a leftover spool; its first prompts meet it, then a delivery
// that must store its message in it, and a check that must show it.
std::vector<Step> leftover_spool_steps(Random& states, const PlanSettings& settings,
                                       std::size_t& messages) {
  Operation afresh;
  afresh.kind = OperationKind::register_afresh;
  afresh.agent = afresh.session = states.below(settings.agents);
  afresh.left_spool =
      states.percent(50) ? Operation::LeftSpool::empty_file : Operation::LeftSpool::no_table;
  return {Step{{afresh}}, Step{{hook_of(OperationKind::hook_idle, afresh.agent)}},
          Step{{hook_of(OperationKind::hook_check, afresh.agent)}},
          Step{{delivery_to(states, settings, messages, afresh.agent)}},
          Step{{hook_of(OperationKind::hook_check, afresh.agent)}}};
}

// A message waits; then a folder stands at the session cache's name while a check of the agent
// meets it: the check must still show what waits and exit 0.
std::vector<Step> blocked_cache_steps(Random& states, const PlanSettings& settings,
                                      std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  Operation block;
  block.kind = OperationKind::block_session_cache;
  block.agent = block.session = agent;
  return {Step{{delivery_to(states, settings, messages, agent)}},
          Step{{block, hook_of(OperationKind::hook_check, agent)}}};
}

// A message waits; then another program's trigger refuses every insert into the agent's spool
// while a delivery meets it: the delivery may fail, but must not say it stored what it did not;
// then another program's migration has renamed a column while a check meets it: the check may not
// read the rows, but must not take what waits for nothing, marker and all; the check after it
// must show what waited, and what the delivery said it stored.
std::vector<Step> foreign_schema_steps(Random& states, const PlanSettings& settings,
                                       std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  Operation refuse;
  refuse.kind = OperationKind::refuse_inserts;
  refuse.agent = refuse.session = agent;
  Operation rename = refuse;
  rename.kind = OperationKind::rename_column;
  return {Step{{delivery_to(states, settings, messages, agent)}},
          Step{{refuse, delivery_to(states, settings, messages, agent)}},
          Step{{rename, hook_of(OperationKind::hook_check, agent)}},
          Step{{hook_of(OperationKind::hook_check, agent)}}};
}

// A message waits; then a hook-check with an empty session id, in the variable and the payload,
// and a hook-idle with one in its payload only: the sessions of no agent, which must show nothing
// and take no marker; then the check of the agent's session that must show the message.
std::vector<Step> empty_sessions_steps(Random& states, const PlanSettings& settings,
                                       std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  Operation check = hook_of(OperationKind::hook_check, agent);
  check.by_agent = false;
  check.empty_session = true;
  Operation idle = check;
  idle.kind = OperationKind::hook_idle;
  idle.payload_only = true;
  return {Step{{delivery_to(states, settings, messages, agent)}}, Step{{check}}, Step{{idle}},
          Step{{hook_of(OperationKind::hook_check, agent)}}};
}

// A delivery, a hook-check and a hook-idle with no home in their environment: none can find the
// agents, so the hooks show nothing and exit 0, and the delivery may fail but not claim what it
// did not store where the agent's check finds it; then that check.
std::vector<Step> no_home_steps(Random& states, const PlanSettings& settings,
                                std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  Operation delivery = delivery_to(states, settings, messages, agent);
  delivery.no_home = true;
  Operation check = hook_of(OperationKind::hook_check, agent);
  check.by_agent = false;
  check.no_home = true;
  Operation idle = check;
  idle.kind = OperationKind::hook_idle;
  return {Step{{delivery}}, Step{{check}}, Step{{idle}},
          Step{{hook_of(OperationKind::hook_check, agent)}}};
}

// A message waits; then deliveries whose body cannot be read, their input closed and then
// unreadable: each must fail, and store nothing that the check after them would show; that check
// has its own input closed, and must still show what waited.
std::vector<Step> unreadable_bodies_steps(Random& states, const PlanSettings& settings,
                                          std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  std::vector<Step> steps;
  steps.push_back(Step{{delivery_to(states, settings, messages, agent)}});
  for (Operation::Input input : {Operation::Input::closed, Operation::Input::unreadable}) {
    Operation delivery;
    delivery.kind = OperationKind::deliver;
    delivery.agent = delivery.session = agent;
    delivery.sender = make_sender(states, settings.agents);
    delivery.input = input;
    steps.push_back(Step{{delivery}});
  }
  Operation check = hook_of(OperationKind::hook_check, agent);
  check.input = Operation::Input::closed;
  steps.push_back(Step{{check}});
  return steps;
}

// A message waits; then each kind of file that is not the agent's own (a link, a FIFO, a folder)
// stands at each of its spool's names in turn while a delivery and a check of the agent meet it:
// a run may fail, but none may wait on it or follow a link, and the message waits on.
std::vector<Step> foreign_files_steps(Random& states, const PlanSettings& settings,
                                      std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  std::vector<Step> steps{Step{{delivery_to(states, settings, messages, agent)}}};
  for (Operation::PlantedAt at : {Operation::PlantedAt::spool, Operation::PlantedAt::journal,
                                  Operation::PlantedAt::wal, Operation::PlantedAt::shm}) {
    for (Operation::Planted planted :
         {Operation::Planted::link, Operation::Planted::fifo, Operation::Planted::folder}) {
      Operation plant;
      plant.kind = OperationKind::plant_at_spool;
      plant.agent = plant.session = agent;
      plant.planted = planted;
      plant.planted_at = at;
      // One run each, so that the step is no race.
      steps.push_back(Step{{plant, delivery_to(states, settings, messages, agent)}});
      steps.push_back(Step{{plant, hook_of(OperationKind::hook_check, agent)}});
    }
  }
  return steps;
}

// Deliveries that the CLI must refuse with status 1 (a name that is no agent's) or 2 (a command
// line that is not a recipient and a sender), each storing nothing, and one from an empty sender;
// then the check that must show none of the refused.
std::vector<Step> refused_deliveries_steps(Random& states, const PlanSettings& settings,
                                           std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  std::vector<Operation> refused;
  for (Operation::CommandLine command_line :
       {Operation::CommandLine::no_sender, Operation::CommandLine::extra_argument,
        Operation::CommandLine::unknown_subcommand, Operation::CommandLine::no_subcommand}) {
    Operation delivery = delivery_to(states, settings, messages, agent);
    delivery.command_line = command_line;
    refused.push_back(delivery);
  }
  // Names of no perch, and names that are not one path component, among them two that lead to
  // the agent's perch or into it.
  const std::string name = agent_name(agent);
  for (const std::string& recipient : {"soak-nobody-" + name.substr(11), std::string("."),
                                       std::string(".."), name + "/inbox", "../vornery/" + name}) {
    Operation delivery = delivery_to(states, settings, messages, agent);
    delivery.recipient = recipient;
    refused.push_back(delivery);
  }
  // An empty sender, which a CLI may refuse or store; if it says it stored it, it is shown.
  Operation anonymous = delivery_to(states, settings, messages, agent);
  anonymous.sender.clear();
  refused.push_back(anonymous);
  std::vector<Step> steps = at_once(refused, settings);
  steps.push_back(Step{{hook_of(OperationKind::hook_check, agent)}});
  return steps;
}

// A body of exactly `length` bytes around its token: markup, quotes and letters of every width,
// the last piece cut to fit on a character's edge by a plain letter's padding.
std::string body_of_length(std::size_t message, std::size_t length) {
  std::string body = message_token(message);
  for (std::size_t index = 0;; ++index) {
    std::string_view piece = fillers[index % fillers.size()];
    if (body.size() + piece.size() > length) break;
    body += piece;
  }
  body.append(length - body.size(), 'a');
  return body;
}

// Both sides of the longest body: one at it, which must be delivered and shown whole, and one a
// byte past it, which must be refused; then the hooks of the agent's session with payloads of the
// most a host's prompt makes, the session id in them alone, which must still be read.
std::vector<Step> limit_sizes_steps(Random& states, const PlanSettings& settings,
                                    std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  std::vector<Operation> deliveries;
  // A CLI that takes longer bodies says so with --max-body.
  const std::size_t longest = std::max(host_body_limit, settings.max_body);
  for (std::size_t length : {longest, longest + 1}) {
    Operation delivery;
    delivery.kind = OperationKind::deliver;
    delivery.agent = delivery.session = agent;
    delivery.sender = make_sender(states, settings.agents);
    delivery.message = messages;
    delivery.body = body_of_length(messages++, length);
    delivery.over_limit = length > longest;
    deliveries.push_back(delivery);
  }
  std::vector<Step> steps = at_once(deliveries, settings);
  for (OperationKind kind : {OperationKind::hook_check, OperationKind::hook_idle}) {
    Operation hook = hook_of(kind, agent);
    hook.payload_only = true;
    hook.long_payload = true;
    steps.push_back(Step{{hook}});
  }
  return steps;
}

// Each right of group and others alone, since a mask off by a bit misses one of them, and then all.
constexpr std::array<unsigned, 7> others_rights_tried{040, 020, 010, 004, 002, 001, 077};

// For each of those rights: a message waits and hook-idle leaves its marker, then every file the
// CLI made for the agent, and the session cache, gets the right; a delivery and a hook-check meet
// them, and must still work, and leave what holds messages the user's alone again.
std::vector<Step> shared_files_steps(Random& states, const PlanSettings& settings,
                                     std::size_t& messages) {
  std::vector<Step> steps;
  for (unsigned rights : others_rights_tried) {
    std::size_t agent = states.below(settings.agents);
    Operation open;
    open.kind = OperationKind::open_to_others;
    open.agent = open.session = agent;
    open.others_rights = rights;
    steps.push_back(Step{{delivery_to(states, settings, messages, agent)}});
    steps.push_back(Step{{hook_of(OperationKind::hook_idle, agent)}});
    steps.push_back(Step{{open}});
    steps.push_back(Step{{delivery_to(states, settings, messages, agent)}});
    steps.push_back(Step{{hook_of(OperationKind::hook_check, agent)}});
  }
  return steps;
}

// Each state's steps with the step they go at, in that order.
std::vector<std::pair<std::size_t, std::vector<Step>>> state_steps(Random& states,
                                                                   const PlanSettings& settings,
                                                                   std::size_t& messages) {
  std::vector<std::pair<std::size_t, std::vector<Step>>> placed;
  if (settings.steps >= torn_cache_plan_steps && !settings.leaves_out(InputClass::torn_cache)) {
    placed.emplace_back(torn_cache_step_at, torn_cache_steps(states, settings));
  }
  if (settings.steps < state_plan_steps) return placed;
  if (!settings.leaves_out(InputClass::leftover_spools)) {
    placed.emplace_back(leftover_spool_step_at, leftover_spool_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::blocked_cache)) {
    placed.emplace_back(blocked_cache_step_at, blocked_cache_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::foreign_schema)) {
    placed.emplace_back(foreign_schema_step_at, foreign_schema_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::unreadable_bodies)) {
    placed.emplace_back(unreadable_bodies_step_at,
                        unreadable_bodies_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::empty_sessions)) {
    placed.emplace_back(empty_sessions_step_at, empty_sessions_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::no_home)) {
    placed.emplace_back(no_home_step_at, no_home_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::control_sweep)) {
    placed.emplace_back(control_sweep_step_at, control_sweep_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::refused_deliveries)) {
    placed.emplace_back(refused_deliveries_step_at,
                        refused_deliveries_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::limit_sizes) &&
      !settings.leaves_out(InputClass::long_bodies)) {
    placed.emplace_back(limit_sizes_step_at, limit_sizes_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::foreign_files)) {
    placed.emplace_back(foreign_files_step_at, foreign_files_steps(states, settings, messages));
  }
  if (settings.host_profile && !settings.leaves_out(InputClass::shared_files)) {
    placed.emplace_back(shared_files_step_at, shared_files_steps(states, settings, messages));
  }
  // Drawn in the order they came to the table, so that a state added later draws after the
  // others; put in at their steps from the first, so that each lands at its own.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  return placed;
}

// Senders with letters beyond ASCII and punctuation, as people and agents are named: an apostrophe,
// quotes and markup that an output must escape, letters of two to four bytes.
constexpr std::array<std::string_view, 13> wide_senders{
    "José Müller",
    "Zoë O'Brien",
    "李小龙",
    "Ærøskøbing-bot",
    "Ωmega.agent (ops)",
    "Tom & Jerry",
    "\"quoted\" <name>",
    "🦉 owl, the second",
    "Dvořák–Janáček",
    "ʻŌlelo·Hawaiʻi",
    // Letters whose bytes differ from a bidirectional control's only in the lead byte, or from a
    // C1 control's only past its range's end: a rule that reads a character by its last bytes
    // alone refuses them.
    "『てがみ』便り",
    "Àngel.Núñez",
    "¡Olé!\u00a0Ÿvonne ؟؛",
};

// The control characters a name may be given: C0 but for NUL (no argument holds one) and those a
// body holds (name_controls in plan.h), DEL, C1, and the bidirectional controls.
std::vector<char32_t> name_control_characters() {
  std::vector<char32_t> characters;
  for (char32_t code = 0x02; code < 0x20; ++code) {
    if (code != '\t' && code != '\n' && code != '\r' && code != 0x07 && code != 0x1B) {
      characters.push_back(code);
    }
  }
  characters.push_back(0x7F);
  for (char32_t code = 0x80; code < 0xA0; ++code) characters.push_back(code);
  for (char32_t code : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                        0x2067, 0x2068, 0x2069}) {
    characters.push_back(code);
  }
  return characters;
}

// Where a rule that refuses a range is most often off by one.
constexpr std::array<char32_t, 13> control_edges{
    0x02, 0x1F, 0x7F, 0x80, 0x9F, 0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069, 0x2068};

std::string utf8_of(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string control_character(Random& random) {
  if (random.percent(50)) return utf8_of(control_edges[random.below(control_edges.size())]);
  static const std::vector<char32_t> characters = name_control_characters();
  return utf8_of(characters[random.below(characters.size())]);
}

// Every character a name must not show raw, once each in a sender (at its start, inside or at its
// end by turns, as a rule that looks at one place only misses the others), and every
// bidirectional control and each end of the C0, DEL and C1 ranges once in a recipient's name; then
// the check of the agent, which must show none of them raw and no message to those names.
std::vector<Step> control_sweep_steps(Random& states, const PlanSettings& settings,
                                      std::size_t& messages) {
  std::size_t agent = states.below(settings.agents);
  std::vector<Operation> deliveries;
  const std::vector<char32_t> characters = name_control_characters();
  for (std::size_t index = 0; index < characters.size(); ++index) {
    Operation delivery = delivery_to(states, settings, messages, agent);
    std::string sender = "control-sweep";
    std::size_t at = index % 3 == 0 ? 0 : index % 3 == 1 ? sender.size() / 2 : sender.size();
    delivery.sender = sender.insert(at, utf8_of(characters[index]));
    deliveries.push_back(delivery);
  }
  for (char32_t code : control_edges) {
    Operation delivery = delivery_to(states, settings, messages, agent);
    // At the end, where the names class puts none.
    delivery.recipient = agent_name(agent) + utf8_of(code);
    deliveries.push_back(delivery);
  }
  std::vector<Step> steps = at_once(deliveries, settings);
  steps.push_back(Step{{hook_of(OperationKind::hook_check, agent)}});
  return steps;
}

// The names class draws from a stream of its own, so that a plan with its names left out is the
// seed's plan with plain names.
constexpr std::uint64_t names_stream = 0x4E414D45534E414DULL;

// Senders beyond ASCII for some messages, and with the host profile control characters in the
// sender or the recipient of some deliveries; a flood keeps its one sender.
void draw_names(const PlanSettings& settings, std::vector<Step>& steps) {
  const bool wide = !settings.leaves_out(InputClass::wide_names);
  const bool controls = settings.host_profile && !settings.leaves_out(InputClass::control_names);
  if (!wide && !controls) return;
  Random random(settings.seed ^ names_stream);
  for (Step& step : steps) {
    for (Operation& operation : step.operations) {
      // The steps that aim at one name each keep it, and the longest bodies keep plain names, so
      // that a refusal of one is for its length alone.
      if (!operation.message || operation.sender.empty() || operation.sender == flood_sender ||
          !operation.recipient.empty() || operation.body.size() >= host_body_limit ||
          !name_controls(operation.sender).empty() ||
          operation.command_line != Operation::CommandLine::whole) {
        continue;
      }
      std::size_t roll = random.below(100);
      if (roll < 10) {
        if (wide) operation.sender = wide_senders[random.below(wide_senders.size())];
      } else if (roll < 13 && controls && operation.kind == OperationKind::deliver) {
        // Drawn one after the other, so that every platform's build draws them in one order.
        std::size_t at = 1 + random.below(operation.sender.size() - 1);
        operation.sender.insert(at, control_character(random));
      } else if (roll < 15 && controls && operation.kind == OperationKind::deliver) {
        // Inside the agent's name, so that a CLI that drops the control delivers to that agent.
        operation.recipient =
            "soak-" + control_character(random) + agent_name(operation.agent).substr(5);
      }
    }
  }
}

// The outputs beyond a pipe draw from a stream of their own too, over the plan as made.
constexpr std::uint64_t outputs_stream = 0x4F55545055545300ULL;

// With the host profile, some hook-checks that a pipe would serve and that are read at once get
// another output a host may give: a file, a socket, a socket whose reader is gone, a pipe that an
// earlier writer filled and that the host reads late.
void draw_outputs(const PlanSettings& settings, std::vector<Step>& steps) {
  if (!settings.host_profile || settings.leaves_out(InputClass::other_outputs)) return;
  Random random(settings.seed ^ outputs_stream);
  for (Step& step : steps) {
    for (Operation& operation : step.operations) {
      if (operation.kind != OperationKind::hook_check) continue;
      std::size_t roll = random.below(100);
      if (operation.output != Operation::Output::readable || operation.read_delay_permille ||
          operation.late_read_permille || roll >= 12) {
        continue;
      }
      operation.output = roll < 4   ? Operation::Output::file
                         : roll < 7 ? Operation::Output::socket
                         : roll < 9 ? Operation::Output::closed_socket
                                    : Operation::Output::full_pipe;
      // The check meets its pipe full; the host reads it within a typical run or two.
      if (operation.output == Operation::Output::full_pipe) {
        operation.read_delay_permille = 500 + static_cast<int>(random.below(1000));
      }
    }
  }
}

// And so do the hooks' inputs that the host keeps open.
constexpr std::uint64_t kept_inputs_stream = 0x4B455054494E5055ULL;

// With the host profile, some hooks whose payload comes through a pipe get a host that never
// closes that pipe.
void draw_kept_inputs(const PlanSettings& settings, std::vector<Step>& steps) {
  if (!settings.host_profile || settings.leaves_out(InputClass::kept_inputs)) return;
  Random random(settings.seed ^ kept_inputs_stream);
  for (Step& step : steps) {
    for (Operation& operation : step.operations) {
      if (!is_hook(operation.kind)) continue;
      operation.input_kept_open = random.percent(12) && !operation.terminal_input;
    }
  }
}

// A flood costs a plan dozens of its steps, so only a long plan gets one.
constexpr std::size_t flood_plan_steps = 150;
constexpr std::size_t flood_step_at = 100;

// Soon enough that a default run meets it within seconds, late enough that the failures found in
// the first steps never carry its cost into their shrinking.
constexpr std::size_t lock_step_at = 300;

}  // namespace

std::span<const OperationKindRow> operation_kinds() { return kind_rows; }

std::span<const InputClassRow> input_classes() { return class_rows; }

std::optional<InputClass> input_class_named(std::string_view name) {
  for (const InputClassRow& row : class_rows) {
    if (row.name == name) return row.input_class;
  }
  return std::nullopt;
}

bool PlanSettings::leaves_out(InputClass input_class) const {
  return std::find(left_out.begin(), left_out.end(), input_class) != left_out.end();
}

namespace {

// `more` put in before step `at` of `steps`, or after the last when there are fewer.
void insert_steps(std::vector<Step>& steps, std::size_t at, const std::vector<Step>& more) {
  auto place = steps.begin() + static_cast<std::ptrdiff_t>(std::min(steps.size(), at));
  steps.insert(place, more.begin(), more.end());
}

// A plan's plain steps, drawn in order with the bursts, the late host and the first deliveries
// among them, and which of them the states never take the place of nor come between: each step's
// group, 0 for a plain one, the same number for the steps of one burst, late host or first
// deliveries.
struct PlainSteps {
  std::vector<Step> steps;
  std::vector<std::size_t> whole_group;
};

PlainSteps draw_plain_steps(Random& random, Random& states, const PlanSettings& settings,
                            std::size_t count, bool late_host, std::size_t& messages) {
  PlainSteps plain;
  Random burst_random(settings.seed ^ burst_stream);
  std::size_t next_burst = settings.threads > 1 ? burst_every - 1 : count;
  Random first_random(settings.seed ^ first_deliveries_stream);
  std::size_t next_first =
      settings.threads > 1 && !settings.leaves_out(InputClass::first_deliveries)
          ? first_deliveries_at
          : count;
  std::size_t groups = 0;
  auto add_kept_whole = [&](std::vector<Step> steps) {
    for (Step& step : steps) plain.steps.push_back(std::move(step));
    plain.whole_group.resize(plain.steps.size(), ++groups);
  };
  while (plain.steps.size() < count) {
    if (plain.steps.size() >= next_burst) {
      add_kept_whole({burst_step(burst_random, settings, messages)});
      next_burst += burst_every;
    } else if (late_host && plain.steps.size() >= late_host_step_at - late_host_size) {
      Random late_random(settings.seed ^ late_host_stream);
      add_kept_whole(late_host_steps(late_random, settings, messages));
      late_host = false;
    } else if (plain.steps.size() >= next_first) {
      add_kept_whole(first_delivery_steps(first_random, settings, messages));
      next_first += first_deliveries_every;
    } else {
      add_steps(random, states, settings, messages, plain.steps);
      plain.whole_group.resize(plain.steps.size(), 0);
    }
  }
  plain.steps.resize(count);
  plain.whole_group.resize(count);
  return plain;
}

// The pauses draw from a stream of their own too, over the plan made without them.
constexpr std::uint64_t pauses_stream = 0x9A05E59A05E59A05ULL;

// A run of the CLI that no kill or late reading already shapes.
bool pausable(const Operation& run) {
  return runs_cli(run.kind) && !run.kill_permille && !run.late_read_permille;
}

// Whether the step's operations all run at once, with a pausable run among them.
bool can_pause_in(const Step& step) {
  if (step.operations.size() < 2 ||
      kind_row(step.operations[0].kind).placement != Placement::among_runs) {
    return false;
  }
  return std::any_of(step.operations.begin(), step.operations.end(), pausable);
}

// In a tenth of the plain steps of runs at once (the bursts, the late host and the first deliveries
// keep their own timing), one run of the CLI is stopped at a moment of its run for
// one to four typical runs, and the others start while it is stopped: whatever it holds at that
// moment (a lock, a marker not yet removed, a row read but not yet marked), they meet it held, so
// that a window of microseconds in a CLI is as wide as the pause.
void draw_pauses(const PlanSettings& settings, PlainSteps& plain) {
  if (settings.leaves_out(InputClass::pauses)) return;
  Random random(settings.seed ^ pauses_stream);
  for (std::size_t at = 0; at < plain.steps.size(); ++at) {
    Step& step = plain.steps[at];
    if (plain.whole_group[at] != 0 || !can_pause_in(step) || !random.percent(10)) continue;
    std::vector<std::size_t> candidates;
    for (std::size_t index = 0; index < step.operations.size(); ++index) {
      if (pausable(step.operations[index])) candidates.push_back(index);
    }
    std::size_t paused = candidates[random.below(candidates.size())];
    Operation& stopped = step.operations[paused];
    stopped.pause_permille = static_cast<int>(random.below(1000));
    stopped.pause_length_permille = 1000 + static_cast<int>(random.below(3000));
    const int starts = stopped.delay_permille.value_or(0) + *stopped.pause_permille;
    for (std::size_t index = 0; index < step.operations.size(); ++index) {
      if (index == paused) continue;
      int delay =
          starts +
          static_cast<int>(random.below(static_cast<std::size_t>(*stopped.pause_length_permille)));
      step.operations[index].delay_permille = std::min(delay, 1499);
    }
  }
}

// The states' steps take the place of the last plain steps but those kept whole: every other step
// is drawn as before it, tokens and all, and there are as many bursts. Their messages are
// numbered after every other step's.
void place_states(Random& states, const PlanSettings& settings, std::size_t& messages,
                  PlainSteps& plain) {
  std::size_t state_steps_in_plan = 0;
  {
    Random counting(0);
    std::size_t no_messages = 0;
    for (const auto& [at, steps] : state_steps(counting, settings, no_messages)) {
      state_steps_in_plan += steps.size();
    }
  }
  std::vector<Step>& steps = plain.steps;
  std::vector<std::size_t>& group = plain.whole_group;
  for (std::size_t index = steps.size(); state_steps_in_plan > 0 && index-- > 0;) {
    if (group[index] != 0) continue;
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
    group.erase(group.begin() + static_cast<std::ptrdiff_t>(index));
    --state_steps_in_plan;
  }
  for (auto& [at, placed] : state_steps(states, settings, messages)) {
    // After a group it would split: the late host's waiting messages stay before its check, a
    // dropped spool before its first deliveries.
    std::size_t place = std::min(at, steps.size());
    while (place > 0 && place < steps.size() && group[place - 1] != 0 &&
           group[place - 1] == group[place]) {
      ++place;
    }
    insert_steps(steps, place, placed);
    group.insert(group.begin() + static_cast<std::ptrdiff_t>(place), placed.size(), 0);
  }
}

}  // namespace

Plan make_plan(const PlanSettings& given) {
  // Kills and races left out are the plans of no kill share and of one thread; the other classes
  // are left out where they would be drawn.
  PlanSettings settings = given;
  if (settings.leaves_out(InputClass::kills)) settings.kill_percent = 0;
  if (settings.leaves_out(InputClass::races)) settings.threads = 1;
  Random random(settings.seed);
  Plan plan;
  plan.agents = settings.agents;
  plan.host_profile = settings.host_profile;
  plan.skipped_promises = settings.skipped_promises;
  plan.left_out = settings.left_out;
  plan.share = settings.share;
  std::size_t messages = 0;
  // Holding a lock costs the CLI's whole busy wait, so a plan has it once.
  bool holds_lock =
      settings.host_profile && settings.steps >= 10 && !settings.leaves_out(InputClass::held_spool);
  bool floods = settings.host_profile && settings.steps >= flood_plan_steps &&
                !settings.leaves_out(InputClass::floods);
  // Among the plain steps, of which a flood leaves fewer; the flood goes in before it.
  bool late_host =
      settings.threads > 1 &&
      settings.steps >= late_host_plan_steps + (floods ? flood_size(settings) + 2 : 0) &&
      !settings.leaves_out(InputClass::late_host);
  std::size_t plain_count =
      settings.steps - (holds_lock ? 4 : 0) - (floods ? flood_size(settings) + 2 : 0);
  Random states(settings.seed ^ states_stream);
  PlainSteps plain = draw_plain_steps(random, states, settings, plain_count, late_host, messages);
  draw_pauses(settings, plain);
  std::vector<Step> flood = floods ? flood_steps(random, settings, messages) : std::vector<Step>{};
  std::vector<Step> held =
      holds_lock ? lock_steps(random, settings, messages) : std::vector<Step>{};
  place_states(states, settings, messages, plain);
  plan.steps = std::move(plain.steps);
  if (floods) insert_steps(plan.steps, flood_step_at, flood);
  if (holds_lock) insert_steps(plan.steps, lock_step_at - held.size(), held);
  draw_names(settings, plan.steps);
  draw_outputs(settings, plan.steps);
  draw_kept_inputs(settings, plan.steps);
  return plan;
}

std::string agent_name(std::size_t agent) { return "soak-agent-" + two_digits(agent); }

std::string session_id(std::size_t agent) { return "soak-session-" + two_digits(agent); }

std::string message_token(std::size_t message) {
  std::string digits = std::to_string(message);
  return std::string(token_prefix) + std::string(token_digits - digits.size(), '0') + digits;
}

std::vector<std::string> name_controls(std::string_view name) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < name.size();) {
    auto byte = static_cast<unsigned char>(name[at]);
    // A stray or cut-short byte is one byte that is no character.
    std::size_t length = byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (at + length > name.size()) length = 1;
    auto continuation = [&](std::size_t offset) {
      return static_cast<char32_t>(static_cast<unsigned char>(name[at + offset]) & 0x3F);
    };
    char32_t code = byte < 0x80 ? byte : 0xFFFD;
    if (length == 2) code = ((byte & 0x1Fu) << 6) | continuation(1);
    if (length == 3) code = ((byte & 0x0Fu) << 12) | (continuation(1) << 6) | continuation(2);
    bool control = code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x061C ||
                   code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                   (code >= 0x2066 && code <= 0x2069);
    if (control) found.emplace_back(name.substr(at, length));
    at += length;
  }
  return found;
}

std::vector<std::size_t> tokens_in(const std::string& text) {
  std::vector<std::size_t> found;
  std::size_t position = text.find(token_prefix);
  while (position != std::string::npos) {
    std::size_t start = position + token_prefix.size();
    std::size_t end = start;
    while (end < text.size() && end - start < token_digits && text[end] >= '0' &&
           text[end] <= '9') {
      ++end;
    }
    if (end - start == token_digits) found.push_back(std::stoul(text.substr(start, token_digits)));
    position = text.find(token_prefix, start);
  }
  return found;
}

std::size_t count_operations(const Plan& plan) {
  std::size_t count = 0;
  for (const Step& step : plan.steps) count += step.operations.size();
  return count;
}

}  // namespace soak
