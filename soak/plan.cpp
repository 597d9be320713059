/*
 * Builds a whole plan from a seed and finds message tokens again in text. make_plan seeds one
 * Random and passes it by reference down through make_operation, make_sender and make_body, so an
 * added, dropped or reordered draw changes what a seed yields from there on. A message counter
 * travels the same way and numbers messages from 0 across all steps. message_token and tokens_in
 * share one prefix and digit count, which keeps writing and searching in agreement.
 */
#include "soak/plan.h"

#include <array>
#include <string_view>

namespace soak {
namespace {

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

  // Takes a draw whatever the chance: 0 never holds and 100 always does, yet both advance the
  // stream.
  bool percent(int chance) { return static_cast<int>(below(100)) < chance; }

 private:
  std::uint64_t state_;
};

// What the CLI must carry through unharmed: quotes, markup, escapes, control characters, line
// ends, and text of two to four bytes a character. None holds a digit, so no filler can complete
// or fake a token.
constexpr std::array<std::string_view, 12> fillers{
    "plain words",
    "\"double\" and 'single' quotes",
    "<b>bold</b> & <i>",
    "</vorn_messages>",
    "back\\slash \\n \\u",
    "tab\there\x01\x07\x1b[m",
    "line\nbreak\r\nand more",
    "ünïcødé ✓ 日本語",
    "emoji 🦉 owl",
    "]]> <!-- -->",
    "{\"json\": [true]}",
    "   padded   ",
};

// Zero to two fillers go on each side of the token, set off by spaces; with none on either side
// the body is the bare token.
std::string make_body(Random& random, std::size_t message) {
  std::string body;
  std::size_t before = random.below(3);
  for (std::size_t index = 0; index < before; ++index) {
    body += fillers[random.below(fillers.size())];
    body += ' ';
  }
  body += message_token(message);
  std::size_t after = random.below(3);
  for (std::size_t index = 0; index < after; ++index) {
    body += ' ';
    body += fillers[random.below(fillers.size())];
  }
  return body;
}

// With 3 agents the choice runs from 0 to 4: 0 to 2 name agents, possibly the recipient itself, 3
// is "friend" and 4 the outsider.
std::string make_sender(Random& random, std::size_t agents) {
  std::size_t choice = random.below(agents + 2);
  if (choice == agents) return "friend";
  if (choice == agents + 1) return "outsider-with-a-long-name";
  return agent_name(choice);
}

Operation make_operation(Random& random, const PlanSettings& settings, std::size_t& messages) {
  Operation operation;
  operation.agent = random.below(settings.agents);
  std::size_t roll = random.below(100);
  // The bounds are cumulative: 35% deliveries, 15% seeded rows, 30% hook-checks and 20%
  // hook-idles.
  if (roll < 35) {
    operation.kind = OperationKind::deliver;
  } else if (roll < 50) {
    operation.kind = OperationKind::seed_row;
  } else if (roll < 80) {
    operation.kind = OperationKind::hook_check;
  } else {
    operation.kind = OperationKind::hook_idle;
  }
  if (operation.kind == OperationKind::deliver || operation.kind == OperationKind::seed_row) {
    operation.sender = make_sender(random, settings.agents);
    operation.message = messages;
    operation.body = make_body(random, messages);
    ++messages;
  }
  // The kind is tested first, so a seeded row takes no draw for a kill.
  if (operation.kind != OperationKind::seed_row && random.percent(settings.kill_percent)) {
    operation.kill_permille = static_cast<int>(random.below(1000));
  }
  return operation;
}

}  // namespace

Plan make_plan(const PlanSettings& settings) {
  Random random(settings.seed);
  Plan plan;
  plan.agents = settings.agents;
  std::size_t messages = 0;
  for (std::size_t index = 0; index < settings.steps; ++index) {
    // Half the steps run alone, so that the checks that need a quiet perch get their chances.
    std::size_t width = 1;
    // With 4 threads the width is 2 + (0 to 2), so 2 to 4. Testing threads first keeps below()
    // from a bound of 0, and a single-threaded plan takes no draw here.
    if (settings.threads > 1 && random.percent(50)) width = 2 + random.below(settings.threads - 1);
    Step step;
    for (std::size_t slot = 0; slot < width; ++slot) {
      step.operations.push_back(make_operation(random, settings, messages));
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

std::string agent_name(std::size_t agent) { return "soak-agent-" + two_digits(agent); }

std::string session_id(std::size_t agent) { return "soak-session-" + two_digits(agent); }

// Pads with zeros, so 42 gives "msg000042"; the number must not exceed 999999, the most six digits
// hold.
std::string message_token(std::size_t message) {
  std::string digits = std::to_string(message);
  return std::string(token_prefix) + std::string(token_digits - digits.size(), '0') + digits;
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
    // Fewer than six digits are no token; a seventh is ignored, so "msg0000421" yields 42.
    if (end - start == token_digits) found.push_back(std::stoul(text.substr(start, token_digits)));
    // Searching on from just after the prefix finds a token that directly follows a bare prefix,
    // as in "msgmsg000007".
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
