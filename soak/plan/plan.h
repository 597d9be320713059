// A soak sequence: what hook_soak asks of the CLI under test, made from a seed.
//
// A plan is a list of steps; the operations of one step run at the same time, each on a thread
// of its own, and a step starts only once the one before it has ended. Some steps aim several
// runs at one agent at once (two hook-checks of one session, a delivery beside a check), since
// that is where a CLI's locking shows, and every 50th is a burst of many such runs with their
// starts spread out, so that a window a few milliseconds wide is met; some move a session to
// another agent. With more than one thread, every 50th step from the 25th drops an agent's spool
// before first deliveries to it at once, and a plan of 160 steps or more has, at about step 150,
// a host that reads a hook-check's output late (a share of the busy wait, past it with the host
// profile) while a second check of the session and deliveries meet it. Every message (a
// delivery or a row seeded straight into a spool) carries a token "msg" plus six digits that no
// other text of the plan holds, so that a hook's output can be searched for it whatever escaping
// the CLI applies to the rest of the body. The same seed and settings give the same plan on every
// platform: the random source and its reductions are written here, not taken from <random>.
//
// The states other programs leave come once a plan, each at a step of its own: in a plan of 50
// steps or more a hook meets a session cache cut short (step 20), and in one of 100 or more an
// agent registered afresh meets an empty or table-less spool (step 40), which agents registered
// afresh among the session moves meet too. They draw from a stream of their own, so that the
// steps around them are the ones the seed drew before they came.
//
// Senders are agent names and a few others; some have letters beyond ASCII and punctuation
// (wide-names), and with the host profile some deliveries have a control character in the sender
// or in the recipient's name (control-names), and steps of their own send each control once. Those
// are drawn from a stream of their own, over the plan made without them, so that they change
// nothing else of a seed's plan.
//
// A class of input or action left out (PlanSettings::left_out) is never generated, so that a bug
// already known to come with it does not hide the next one; what the plan would have held in its
// place is said in input_classes().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

enum class OperationKind {
  deliver,
  hook_check,
  hook_idle,
  seed_row,
  move_session,
  // hook_soak holds the write lock of a spool while the other runs of the step meet it.
  hold_spool_lock,
  // hook_soak registers an agent afresh, as a host does for a new agent of that name: its spool,
  // markers and check lock go, and its info.json is written again for the session it has.
  register_afresh,
  // hook_soak cuts the session cache short, as a write killed midway or another program leaves it.
  tear_session_cache,
  // hook_soak puts a folder at the session cache's name while the other runs of the step meet it,
  // so that no cache can be written there, and takes it away after them.
  block_session_cache,
  // hook_soak gives an agent's spool a trigger of another program that makes every insert fail
  // while the other runs of the step meet it, and takes it away after them.
  refuse_inserts,
  // hook_soak removes an agent's spool, its journal and markers and its check lock, as a user who
  // starts the agent over does: the next delivery to it is its first, and makes the spool.
  drop_spool,
  // hook_soak holds a read transaction on a spool, as another program reading it does, while the
  // other runs of the step meet it: a writer may take the spool's write lock beside it, but can
  // commit only once it goes.
  hold_spool_read,
  // hook_soak puts a link (to an empty file elsewhere), a FIFO or a folder at one of an agent's
  // spool's names (the spool itself, its journal, or the WAL's two files of a spool that another
  // program switched to WAL mode) while the other runs of the step meet it, and takes it away
  // after them, the spool as it was.
  plant_at_spool,
  // hook_soak renames a column of an agent's spool's messages table (ttl_seconds), as another
  // program's migration may, while the other runs of the step meet it, and names it back after
  // them: what waits cannot be read meanwhile, and must wait on.
  rename_column,
  // hook_soak gives group and others rights (`others_rights`) on every file of an agent's perch
  // that the CLI made, and on the session cache, as an earlier version of the CLI or another
  // program with a looser umask leaves them.
  open_to_others,
};

// Where a kind stands in its step, which is how the step is run.
enum class Placement {
  // At once with the other operations of its step, each on a thread of its own: the CLI's runs,
  // and rows seeded beside them.
  among_runs,
  // A step of its own, done by hook_soak between the steps before and after it.
  alone,
  // First in its step: made before the other runs start, and undone once they have all ended.
  before_runs,
  // First in its step: the spool's write lock, held until the other runs have ended or passed
  // their limit, each of which may spend the CLI's whole busy wait on it.
  lock_before_runs,
};

// What the model counts a run of the kind as, in what an agent saw in a step.
enum class Activity { none, delivery, check, idle };

// What hook_soak knows of each kind of operation: one row each, in the order of the enum.
struct OperationKindRow {
  OperationKind kind;
  // The CLI's subcommand for a run of the CLI; for hook_soak's own doing, what reports call it.
  std::string_view name;
  // It starts the CLI; the other kinds are hook_soak's own doing.
  bool runs_cli = false;
  // A hook the host runs at a prompt, for a session.
  bool hook = false;
  Placement placement = Placement::among_runs;
  Activity activity = Activity::none;
  // What a report says it does. Filled in from the operation: {name} this row's name, {agent}
  // the agent's name, {session} the session's id, {whose} " of SESSION (AGENT)" or " with an
  // empty session id", {recipient} and {sender} the names as given, {body} the body (cut when
  // long), {ttl}, {left_spool} and {held_until} what those fields ask, or nothing; {planted} and
  // {planted_at} what is put at which of a spool's names; {others_rights} the rights given, as
  // "0044".
  std::string_view described;
};

std::span<const OperationKindRow> operation_kinds();

inline const OperationKindRow& kind_row(OperationKind kind) {
  return operation_kinds()[static_cast<std::size_t>(kind)];
}
inline bool is_hook(OperationKind kind) { return kind_row(kind).hook; }
inline bool runs_cli(OperationKind kind) { return kind_row(kind).runs_cli; }

// What a plan may be made without: one row each, in the order of the enum.
enum class InputClass {
  broken_utf8,
  long_bodies,
  seeded_rows,
  kills,
  session_moves,
  races,
  held_spool,
  floods,
  leftover_spools,
  torn_cache,
  blocked_cache,
  foreign_schema,
  empty_sessions,
  no_home,
  long_paths,
  unreadable_bodies,
  late_host,
  first_deliveries,
  wide_names,
  control_names,
  pauses,
  refused_deliveries,
  limit_sizes,
  control_sweep,
  foreign_files,
  shared_files,
  other_outputs,
  long_records,
  kept_inputs,
};

struct InputClassRow {
  InputClass input_class;
  // Short and stable: users give it to --without, and plan files record it.
  std::string_view name;
  // What is not generated, and what comes instead, for the help text.
  std::string_view description;
};

std::span<const InputClassRow> input_classes();

inline std::string_view class_name(InputClass input_class) {
  return input_classes()[static_cast<std::size_t>(input_class)].name;
}

// The class called `name`, if there is one.
std::optional<InputClass> input_class_named(std::string_view name);

struct Operation {
  OperationKind kind = OperationKind::hook_check;
  // The recipient of a message; the agent a hook's session is registered with (filled in when
  // the hook runs, since moves change it); the agent whose spool is held; the agent a moving
  // session goes to.
  std::size_t agent = 0;
  // The session that runs a hook or that moves. Session n starts registered with agent n.
  std::size_t session = 0;
  // A hook run by whichever session `agent` has when it runs, rather than by `session`.
  bool by_agent = false;
  // Messages only.
  std::string sender;
  // A delivery addressed to this name instead of its agent's: the agent's name with a control
  // character in it, which names no agent, however a CLI may clean it.
  std::string recipient;
  std::optional<std::size_t> message;
  std::string body;
  // Set: the run is killed once this share (in thousandths) of a typical run's duration has
  // passed, unless it has ended before. Seeded rows are written by hook_soak itself and are never
  // killed.
  std::optional<int> kill_permille;
  // Set: the run starts once this share (in thousandths) of a typical run's duration has passed
  // since its step began, so that it meets the runs beside it at every stage of theirs.
  std::optional<int> delay_permille;
  // Set: hook_soak reads the run's output only once this share of a typical run has passed, as a
  // busy host would.
  std::optional<int> read_delay_permille;
  // Set: hook_soak reads the run's output only once this share (in thousandths) of the CLI's busy
  // wait has passed, as a host busy for seconds does; the runs beside it may wait for it up to the
  // busy wait longer than the run limit.
  std::optional<int> late_read_permille;
  // Set: the run and every process it started are stopped once this share (in thousandths) of a
  // typical run has passed since it started, for `pause_length_permille` of one, and then go on,
  // as a machine busy elsewhere stops a process at any point of its work; the runs beside it go
  // on meanwhile, and meet whatever it holds. Where the platform cannot stop a run, it runs on.
  std::optional<int> pause_permille;
  std::optional<int> pause_length_permille;
  // Set on a held spool: the lock goes once this share (in thousandths) of the CLI's busy wait has
  // passed, before any run beside it may give up on it, so that those runs must do all they would
  // have done with the spool free. Unset: held until they have all ended or passed their limit.
  std::optional<int> hold_permille;
  // A hook whose session id is in its payload only, not in VORN_SESSION_ID.
  bool payload_only = false;
  // A hook started with its standard input on a terminal that nobody types on, as from an
  // interactive shell: no payload, the session id in VORN_SESSION_ID.
  bool terminal_input = false;
  // A hook whose host keeps its end of the hook's standard input open once the payload is
  // written, until the hook ends, as a host that never closes it does (POSIX; closed after the
  // payload elsewhere).
  bool input_kept_open = false;
  // A hook whose session id is empty, in VORN_SESSION_ID and its payload (in its payload alone
  // with `payload_only`), as a host that has no session gives it: the session of no agent, whose
  // `agent` and `session` mean nothing.
  bool empty_session = false;
  // A run with none of TREL_HOME, HOME and USERPROFILE in its environment, as a host that scrubs
  // its environment gives it: a hook of it is no agent's, and a delivery of it may fail.
  bool no_home = false;
  // A delivery whose body cannot be read: its standard input closed, or failing every read. It
  // carries no message, and must fail. A hook whose standard input is closed has no payload, its
  // session id in VORN_SESSION_ID, and must act as any other.
  enum class Input { given, closed, unreadable } input = Input::given;
  // A hook-check whose output cannot be written: its reader closed before it started, or the
  // device is full, or (`closed_socket`) it is a socket whose reader closed before it started. It
  // shows nothing, so what waited must wait on, with its marker. Or one whose output the host reads
  // from elsewhere than a pipe: a regular file, read once the check has ended, or a socket; or from
  // a pipe that is full when it starts (POSIX; a pipe elsewhere).
  enum class Output {
    readable,
    closed_reader,
    full_device,
    file,
    socket,
    closed_socket,
    // A pipe that an earlier writer filled, read once its read delay has passed.
    full_pipe
  } output = Output::readable;
  // A seeded row with a time to live: still fresh, or expired before it was written; or written an
  // hour ago by a program that leaves the time to live and the delivered mark to the table's
  // defaults, so that it waits, as a table made as documented has it.
  enum class Ttl { none, fresh, expired, defaults } ttl = Ttl::none;
  // An agent registered afresh with what another program left at its spool's name: nothing, an
  // empty file, or a database without the messages table.
  enum class LeftSpool { none, empty_file, no_table } left_spool = LeftSpool::none;
  // A delivery's command line: a recipient and a sender, or a usage error that must store
  // nothing (the sender left out, one argument too many, a subcommand the CLI has not, or none).
  enum class CommandLine {
    whole,
    no_sender,
    extra_argument,
    unknown_subcommand,
    no_subcommand
  } command_line = CommandLine::whole;
  // A hook whose payload is padded to host_payload_bytes by a long prompt, the session id after
  // it.
  bool long_payload = false;
  // A delivery whose body is a byte longer than the longest a CLI takes (host_body_limit, or
  // --max-body if longer): it must be refused.
  bool over_limit = false;
  // What hook_soak puts at one of the spool's names, and at which.
  enum class Planted { link, fifo, folder } planted = Planted::link;
  enum class PlantedAt { spool, journal, wal, shm } planted_at = PlantedAt::spool;
  // The rights for group and others (the POSIX bits 070 and 007) that an open_to_others gives.
  unsigned others_rights = 0;
};

// The longest body and the longest payload the host profile holds a CLI to: a check shows 1 MiB
// of bodies (check_share_bytes), so one body of that much must go through, and a longer one (past
// --max-body too) be refused; a prompt pasted whole makes a payload of that much, which a hook
// must still read.
inline constexpr std::size_t host_body_limit = std::size_t{1} << 20;
inline constexpr std::size_t host_payload_bytes = std::size_t{1} << 20;

inline constexpr std::array<std::string_view, 5> command_line_names{
    "whole", "no_sender", "extra_argument", "unknown_subcommand", "no_subcommand"};
// What a delivery with an unknown subcommand gives in its place: no CLI has it.
inline constexpr std::string_view unknown_subcommand = "no-such-subcommand";
inline std::string_view command_line_name(Operation::CommandLine command_line) {
  return command_line_names[static_cast<std::size_t>(command_line)];
}

// What the reports and the plan file call an operation's output, its time to live, what another
// program left at its spool and how its body is given, in the order of the enums.
inline constexpr std::array<std::string_view, 7> output_names{
    "readable", "closed_reader", "full_device", "file", "socket", "closed_socket", "full_pipe"};
inline constexpr std::array<std::string_view, 4> ttl_names{"none", "fresh", "expired", "defaults"};

inline std::string_view output_name(Operation::Output output) {
  return output_names[static_cast<std::size_t>(output)];
}
// Whether the host reads what a run writes to that output.
inline bool output_is_read(Operation::Output output) {
  return output == Operation::Output::readable || output == Operation::Output::file ||
         output == Operation::Output::socket || output == Operation::Output::full_pipe;
}
inline std::string_view ttl_name(Operation::Ttl ttl) {
  return ttl_names[static_cast<std::size_t>(ttl)];
}
inline constexpr std::array<std::string_view, 3> left_spool_names{"none", "empty_file", "no_table"};
inline constexpr std::array<std::string_view, 3> input_names{"given", "closed", "unreadable"};
inline std::string_view left_spool_name(Operation::LeftSpool left) {
  return left_spool_names[static_cast<std::size_t>(left)];
}
inline std::string_view input_name(Operation::Input input) {
  return input_names[static_cast<std::size_t>(input)];
}
inline constexpr std::array<std::string_view, 3> planted_names{"link", "fifo", "folder"};
inline constexpr std::array<std::string_view, 4> planted_at_names{"spool", "journal", "wal", "shm"};
inline std::string_view planted_name(Operation::Planted planted) {
  return planted_names[static_cast<std::size_t>(planted)];
}
inline std::string_view planted_at_name(Operation::PlantedAt at) {
  return planted_at_names[static_cast<std::size_t>(at)];
}
// The file name at the spool's folder that `at` stands for ("spool.db-wal").
inline std::string planted_file_name(Operation::PlantedAt at) {
  constexpr std::array<std::string_view, 4> suffixes{"", "-journal", "-wal", "-shm"};
  return "spool.db" + std::string(suffixes[static_cast<std::size_t>(at)]);
}

struct Step {
  std::vector<Operation> operations;
};

// The share of what waits that one hook-check shows, as a CLI documents it (--check-messages,
// --check-bytes): at most this many messages, and bodies of at most this many bytes but for one
// longer body shown alone; and no fewer, while more wait that fit. Unset: the CLI documents none.
struct DocumentedShare {
  std::optional<std::size_t> messages;
  std::optional<std::size_t> bytes;
};

struct Plan {
  std::size_t agents = 1;
  // The stricter profile of what a real host needs (see PlanSettings::host_profile).
  bool host_profile = false;
  // The names of the promises that are not judged (see PlanSettings::skipped_promises).
  std::vector<std::string> skipped_promises;
  // The classes it was made without (see PlanSettings::left_out).
  std::vector<InputClass> left_out;
  // The share of a check the CLI documents (see PlanSettings::share).
  DocumentedShare share;
  std::vector<Step> steps;
};

struct PlanSettings {
  std::uint64_t seed = 0;
  std::size_t steps = 1;
  std::size_t agents = 1;
  // The most operations a step holds, but for the bursts: with more than one, every 50th step
  // runs 8 to 16 (and at least this many) deliveries and hooks at one agent at once.
  std::size_t threads = 1;
  // The share of CLI runs that are killed, in percent.
  int kill_percent = 0;
  // The longest body a message gets, in bytes.
  std::size_t max_body = 65536;
  // Beyond the contract, what a real host needs: hooks with the session id in the payload only
  // or with their input on a terminal, hook-checks whose output cannot be written, rows with a
  // time to live, foreign perches with a broken or missing info.json, TREL_HOME away from
  // HOME/.trel, output that looks like JSON being valid JSON; once in a plan of ten steps or
  // more (its last steps, or steps 297 to 300), one agent's spool held locked for longer than
  // the CLI waits for it, held for reading, and held for 90% of that wait; and once in a plan of
  // 150 steps or more (from step 100), a flood: a runaway sender's bodies near the longest to one
  // agent, 2.5 MiB in all or 120 of them, then two checks of its session, its late host reading
  // past the busy wait rather than within it; once in a plan of 100 steps or more, a session cache
  // that cannot be replaced (step 60), a spool whose foreign trigger refuses every insert and then
  // whose table has a column renamed (step 80), hooks with an empty session id beside a foreign
  // record of one (step 90), and a delivery and hooks with none of TREL_HOME, HOME and USERPROFILE
  // (step 95); deliveries whose body cannot be read, their input closed or unreadable, and a check
  // whose input is closed (step 85); every control character and bidirectional control once in a
  // sender, and the bidirectional controls and the ends of each range once in a recipient (from
  // step 62); deliveries that must be refused, to names of no agent and with a command line that
  // is not a recipient and a sender (step 70); a body of host_body_limit and one a byte longer,
  // and hooks whose payload is host_payload_bytes (step 75); a link, a FIFO and a folder at each of
  // a spool's names in turn, with a delivery and a check beside each (from step 100);
  // and from step 100, after the flood, an agent's files opened to others before a delivery and a
  // hook-check meet them, each right of group and others alone and then all of them.
  bool host_profile = false;
  // Promises by name that the user asked not to judge, so that a bug already known does not hide
  // the next one; the plan's operations are the same with or without them.
  std::vector<std::string> skipped_promises;
  // Classes of input or action not generated, each once, in the order the user gave them.
  std::vector<InputClass> left_out;
  // What one check of the CLI shows, as its author documents it; judged only, never generated.
  DocumentedShare share;

  bool leaves_out(InputClass input_class) const;
};

Plan make_plan(const PlanSettings& settings);

// Two digits each (agents 0 to 99), so that no name or id is the start of another.
std::string agent_name(std::size_t agent);
std::string session_id(std::size_t agent);
// "msg" and six digits.
std::string message_token(std::size_t message);

// Each control character of `name` that a host must never show raw (C0, DEL, C1, and the
// bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), as its
// UTF-8 bytes, in order; bytes that are not UTF-8 count as no character. No body of a plan holds
// any but tab, line feed, carriage return, U+0001, U+0007 and escape, which no name of a plan
// holds, so that a name's control found in a hook's output came from the name.
std::vector<std::string> name_controls(std::string_view name);

// The number after "msg" of every token in `text`, in order, repeats included.
std::vector<std::size_t> tokens_in(const std::string& text);

std::size_t count_operations(const Plan& plan);

}  // namespace soak
