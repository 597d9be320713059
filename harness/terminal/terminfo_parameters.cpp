/*
 * Runs a capability as a program for a small stack machine, and separately strips delays from
 * finished text. run() copies plain bytes and hands each %-code to percent_code, whose helpers all
 * share one cursor, one value stack and one output string. Any helper that fails returns false or
 * an empty optional, and that result travels up to run(), which then drops the partial output.
 * Conditionals need no tree: a branch not taken is skipped by scanning the text for its end
 * marker. Parameters and lowercase variables live for one expansion, while uppercase variables sit
 * in the caller's struct.
 */
#include "harness/terminal/terminfo_parameters.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// g++ 12 at -O2 reports the string alternative of a moved std::variant as maybe uninitialized
// (a known false positive of its inliner); the values here are always constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace harness {
namespace {

// Real descriptions stay far below these; they exist so that a hostile file cannot make the
// expansion big or slow.
constexpr std::size_t max_stack_depth = 64;
constexpr std::size_t max_output_size = 64 * 1024;
// Limits width and precision alike, so a single directive cannot build a huge string before emit
// checks the total.
constexpr int max_field_size = 4096;

// The step through uint32_t reduces the value modulo 2^32: 2147483647 + 1 arrives as 2147483648
// and leaves as -2147483648.
std::int32_t wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// One parsed output directive, filled by formatted_output. An absent precision differs from a
// precision of 0: the number 0 prints as "0" with the first and as nothing with the second.
struct Format {
  bool left_justify = false;
  bool plus_sign = false;
  bool space_sign = false;
  bool alternate = false;
  bool zero_pad = false;
  int width = 0;
  std::optional<int> precision;
  char conversion = 'd';
};

std::string digits_of(std::uint64_t magnitude, unsigned base, bool uppercase) {
  const char* symbols = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // The body runs at least once, so 0 yields "0" and not an empty string.
  do {
    digits.push_back(symbols[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Fills up to the width and never truncates. With width 6, prefix "-" and digits "42", the fill is
// 3: "-42   " left-justified, "-00042" zero-padded, "   -42" otherwise. Left justification is
// tested first and therefore beats zero padding; zeros go between sign and digits.
std::string pad(const Format& format, std::string_view prefix, std::string digits,
                bool zero_allowed) {
  const std::size_t width = static_cast<std::size_t>(format.width);
  const std::size_t length = prefix.size() + digits.size();
  if (length >= width) return std::string(prefix) + digits;
  const std::size_t fill = width - length;
  if (format.left_justify) return std::string(prefix) + digits + std::string(fill, ' ');
  if (zero_allowed && format.zero_pad) return std::string(prefix) + std::string(fill, '0') + digits;
  return std::string(fill, ' ') + std::string(prefix) + digits;
}

// printf's rules for %d %o %x %X on a C int: the unsigned conversions see the value as unsigned.
std::string format_number(const Format& format, std::int32_t value) {
  std::string prefix;
  std::uint64_t magnitude = 0;
  unsigned base = 10;
  if (format.conversion == 'd') {
    // Widened first because -2147483648 has no positive counterpart in 32 bits.
    const std::int64_t wide = value;
    magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
    if (wide < 0) {
      prefix = "-";
    } else if (format.plus_sign) {
      prefix = "+";
    } else if (format.space_sign) {
      prefix = " ";
    }
  } else {
    // Going through uint32_t keeps the 32-bit pattern: -1 prints as ffffffff, not as sixteen f's.
    magnitude = static_cast<std::uint32_t>(value);
    base = format.conversion == 'o' ? 8 : 16;
    if (format.alternate && base == 16 && magnitude != 0) {
      prefix = format.conversion == 'X' ? "0X" : "0x";
    }
  }
  std::string digits = digits_of(magnitude, base, format.conversion == 'X');
  if (format.precision) {
    if (*format.precision == 0 && magnitude == 0) digits.clear();
    const auto precision = static_cast<std::size_t>(*format.precision);
    if (digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
  }
  // Runs after the precision has added its zeros, so a leading zero from there counts: 8 with
  // %#.3o is "010", not "0010". It also restores the single "0" for 0 with %#.0o, whose digits
  // were cleared above.
  if (format.alternate && base == 8 && (digits.empty() || digits.front() != '0')) {
    digits.insert(0, 1, '0');
  }
  // A precision switches zero padding off: 7 with %05.3d becomes "  007".
  return pad(format, prefix, std::move(digits), !format.precision);
}

std::string format_string(const Format& format, std::string_view text) {
  // Cuts by bytes, so a multi-byte character can be split.
  if (format.precision) {
    text = text.substr(0, static_cast<std::size_t>(*format.precision));
  }
  return pad(format, "", std::string(text), false);
}

class Interpreter {
 public:
  Interpreter(std::string_view capability, std::span<const TerminfoValue> parameters,
              TerminfoStaticVariables& static_variables)
      : text_(capability), static_variables_(static_variables) {
    // A missing parameter is the number 0, so %d prints it, while %s fails on the type.
    std::fill(parameters_.begin(), parameters_.end(), TerminfoValue{std::int32_t{0}});
    std::fill(dynamic_variables_.begin(), dynamic_variables_.end(), TerminfoValue{std::int32_t{0}});
    const std::size_t count = std::min(parameters.size(), parameters_.size());
    std::copy_n(parameters.begin(), count, parameters_.begin());
  }

  std::optional<std::string> run() {
    while (position_ < text_.size()) {
      // The cursor moves before dispatch, so every helper starts at the byte after the one just
      // read.
      const char c = text_[position_++];
      const bool ok = c == '%' ? percent_code() : emit(std::string_view(&c, 1));
      if (!ok) return std::nullopt;
    }
    // Moves the output away, so an Interpreter serves for one run.
    return std::move(output_);
  }

 private:
  bool emit(std::string_view text) {
    // Text over the limit fails the whole expansion instead of being cut, since half an escape
    // sequence could garble the terminal.
    if (output_.size() + text.size() > max_output_size) return false;
    output_.append(text);
    return true;
  }

  bool push(TerminfoValue value) {
    if (stack_.size() >= max_stack_depth) return false;
    stack_.push_back(std::move(value));
    return true;
  }

  std::optional<TerminfoValue> pop() {
    if (stack_.empty()) return std::nullopt;
    TerminfoValue value = std::move(stack_.back());
    stack_.pop_back();
    return value;
  }

  // The value leaves the stack even when its type is wrong. That does no harm, because callers
  // answer an empty result by failing the expansion.
  std::optional<std::int32_t> pop_number() {
    auto value = pop();
    if (!value || !std::holds_alternative<std::int32_t>(*value)) return std::nullopt;
    return std::get<std::int32_t>(*value);
  }

  std::optional<std::string> pop_string() {
    auto value = pop();
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(std::move(*value));
  }

  std::optional<char> next() {
    if (position_ >= text_.size()) return std::nullopt;
    return text_[position_++];
  }

  bool percent_code() {
    const auto code = next();
    if (!code) return false;
    switch (*code) {
      case '%':
        return emit("%");
      case 'c': {
        const auto value = pop_number();
        if (!value) return false;
        // Keeps the low eight bits: 321 is written as byte 65, "A".
        const char byte = static_cast<char>(static_cast<unsigned char>(*value & 0xff));
        return emit(std::string_view(&byte, 1));
      }
      case 'd':
      case 'o':
      case 'x':
      case 'X':
      case 's':
      case ':':
      case '#':
      case ' ':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // Steps back so that formatted_output reads this character itself, as a flag, a digit or
        // the conversion.
        --position_;
        return formatted_output();
      case 'p': {
        const auto digit = next();
        if (!digit || *digit < '1' || *digit > '9') return false;
        // Pushes a copy, so a later %i does not alter values already on the stack.
        return push(parameters_[static_cast<std::size_t>(*digit - '1')]);
      }
      case 'P': {
        // For an uppercase name the assignment below goes straight into the caller's struct and
        // stays there even if a later code makes the expansion fail.
        TerminfoValue* variable = variable_named(next());
        auto value = pop();
        if (variable == nullptr || !value) return false;
        *variable = std::move(*value);
        return true;
      }
      case 'g': {
        const TerminfoValue* variable = variable_named(next());
        return variable != nullptr && push(*variable);
      }
      case '\'': {
        const auto character = next();
        const auto closing = next();
        // A missing closing quote is an empty optional, which compares unequal to the quote, so a
        // constant cut off by the end of the text fails here too.
        if (!character || closing != '\'') return false;
        // The detour through unsigned char keeps bytes from 0x80 up positive: 0xE9 pushes 233.
        return push(std::int32_t{static_cast<unsigned char>(*character)});
      }
      case '{':
        return integer_constant();
      case 'l': {
        // Replaces the text on top of the stack by its length in bytes.
        const auto text = pop_string();
        return text && push(static_cast<std::int32_t>(text->size()));
      }
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O':
        return binary_operation(*code);
      case '!':
      case '~': {
        const auto value = pop_number();
        if (!value) return false;
        return push(*code == '!' ? std::int32_t{*value == 0} : ~*value);
      }
      case 'i':
        // Changes the parameters in place, so only later %p codes see the increment, and a second
        // %i adds one more. Text parameters are left alone.
        for (std::size_t index = 0; index < 2; ++index) {
          if (auto* number = std::get_if<std::int32_t>(&parameters_[index])) {
            *number = wrap(std::int64_t{*number} + 1);
          }
        }
        return true;
      case '?':
      // Nothing to do when executed: these two are only landmarks for skip_conditional_part.
      case ';':
        return true;
      case 't': {
        const auto condition = pop_number();
        if (!condition) return false;
        // With "%?%p1%t1%e0%;" a first parameter of 0 jumps past %e and prints "0". A parameter of
        // 5 prints "1", then meets %e, which jumps past %; over the "0". Else-if chains work the
        // same way, as the text after %e may hold another test and %t.
        if (*condition == 0) skip_conditional_part(true);
        return true;
      }
      case 'e':
        // Reached by running a then-part to its end: the else-part is not taken.
        skip_conditional_part(false);
        return true;
      default:
        return false;
    }
  }

  // The pointer refers to the live variable, so %P writes through it and %g copies from it. Null
  // stands for a missing name or one that is not an ASCII letter.
  TerminfoValue* variable_named(std::optional<char> name) {
    if (!name) return nullptr;
    if (*name >= 'a' && *name <= 'z') {
      return &dynamic_variables_[static_cast<std::size_t>(*name - 'a')];
    }
    if (*name >= 'A' && *name <= 'Z') {
      return &static_variables_.values[static_cast<std::size_t>(*name - 'A')];
    }
    return nullptr;
  }

  bool integer_constant() {
    std::int64_t value = 0;
    bool any_digit = false;
    // At the end of the text c is empty, which also differs from '}', so the body runs and rejects
    // it. No sign is accepted. Testing the limit after each digit keeps the 64-bit value from
    // overflowing however many digits follow.
    for (auto c = next(); c != '}'; c = next()) {
      if (!c || *c < '0' || *c > '9') return false;
      value = value * 10 + (*c - '0');
      if (value > INT32_MAX) return false;
      any_digit = true;
    }
    return any_digit && push(static_cast<std::int32_t>(value));
  }

  bool binary_operation(char operation) {
    // The right operand was pushed last and comes off first: "%{7}%{2}%-" gives 5, not -5.
    const auto second = pop_number();
    const auto first = pop_number();
    if (!first || !second) return false;
    // In 64 bits no operation here can overflow: the largest product is 2^62, and -2147483648 / -1
    // is a plain 2147483648 that wrap folds back to -2147483648.
    const std::int64_t a = *first;
    const std::int64_t b = *second;
    std::int64_t result = 0;
    switch (operation) {
      case '+':
        result = a + b;
        break;
      case '-':
        result = a - b;
        break;
      case '*':
        result = a * b;
        break;
      case '/':
        result = b == 0 ? 0 : a / b;
        break;
      case 'm':
        // The remainder takes the sign of the left operand: -7 and 3 give -1.
        result = b == 0 ? 0 : a % b;
        break;
      case '&':
        result = a & b;
        break;
      case '|':
        result = a | b;
        break;
      case '^':
        result = a ^ b;
        break;
      case '=':
        result = a == b;
        break;
      case '>':
        result = a > b;
        break;
      case '<':
        result = a < b;
        break;
      case 'A':
        result = a != 0 && b != 0;
        break;
      case 'O':
        result = a != 0 || b != 0;
        break;
    }
    return push(wrap(result));
  }

  // No digits at all give 0, so "%.d" means precision 0. The check after each digit keeps value
  // below 41000, far from overflow.
  std::optional<int> field_size() {
    int value = 0;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      value = value * 10 + (text_[position_++] - '0');
      if (value > max_field_size) return std::nullopt;
    }
    return value;
  }

  // %[[:]flags][width[.precision]][doxXs]; without the colon only '#' and ' ' can be flags,
  // because %- and %+ are the arithmetic operators.
  bool formatted_output() {
    Format format;
    const bool colon = position_ < text_.size() && text_[position_] == ':';
    if (colon) ++position_;
    for (; position_ < text_.size(); ++position_) {
      const char c = text_[position_];
      if (c == '#') {
        format.alternate = true;
      } else if (c == ' ') {
        format.space_sign = true;
      } else if (colon && c == '-') {
        format.left_justify = true;
      } else if (colon && c == '+') {
        format.plus_sign = true;
      } else {
        break;
      }
    }
    // Zeros are consumed before the width is read, so in %05d the 0 is a flag and the width is 5.
    for (; position_ < text_.size() && text_[position_] == '0'; ++position_) {
      format.zero_pad = true;
    }
    const auto width = field_size();
    if (!width) return false;
    format.width = *width;
    if (position_ < text_.size() && text_[position_] == '.') {
      ++position_;
      format.precision = field_size();
      if (!format.precision) return false;
    }
    const auto conversion = next();
    if (!conversion) return false;
    format.conversion = *conversion;
    switch (*conversion) {
      case 'd':
      case 'o':
      case 'x':
      case 'X': {
        const auto value = pop_number();
        return value && emit(format_number(format, *value));
      }
      case 's': {
        const auto value = pop_string();
        return value && emit(format_string(format, *value));
      }
      default:
        return false;
    }
  }

  // Moves past the %; that closes the current conditional, or, when the else-part is wanted,
  // past its %e; nested conditionals are stepped over whole. An unclosed conditional runs to the
  // end of the capability.
  void skip_conditional_part(bool stop_at_else) {
    int depth = 0;
    while (position_ < text_.size()) {
      if (text_[position_++] != '%') continue;
      const auto code = next();
      if (!code) return;
      if (*code == '\'') {
        // Steps over the quoted character and its closing quote; otherwise the second % of %'%'
        // would be taken for the start of another code. The minimum keeps the cursor inside a
        // truncated text.
        position_ = std::min(position_ + 2, text_.size());
      } else if (*code == '?') {
        ++depth;
      } else if (*code == ';') {
        // Ends the skip even when an else-part was wanted, which covers a conditional without %e.
        // At greater depth the %; closes a nested conditional, whose own %e is ignored by the
        // depth test below.
        if (depth == 0) return;
        --depth;
      } else if (*code == 'e' && depth == 0 && stop_at_else) {
        return;
      }
    }
  }

  // A view, so the capability's text must outlive the interpreter.
  std::string_view text_;
  std::size_t position_ = 0;
  std::array<TerminfoValue, 9> parameters_;
  std::array<TerminfoValue, 26> dynamic_variables_;
  TerminfoStaticVariables& static_variables_;
  std::vector<TerminfoValue> stack_;
  std::string output_;
};

// The position after a delay whose text after "$<" starts at `position`: milliseconds with at
// most one fraction, then the '*' and '/' modifiers, then '>'.
std::optional<std::size_t> delay_end(std::string_view text, std::size_t position) {
  const auto is_digit = [&] {
    return position < text.size() && text[position] >= '0' && text[position] <= '9';
  };
  // Counts digits on both sides of the point, so "5." and ".5" pass while a lone "." does not.
  std::size_t digits = 0;
  for (; is_digit(); ++position) ++digits;
  if (position < text.size() && text[position] == '.') {
    for (++position; is_digit(); ++position) ++digits;
  }
  while (position < text.size() && (text[position] == '*' || text[position] == '/')) ++position;
  if (digits == 0 || position >= text.size() || text[position] != '>') return std::nullopt;
  return position + 1;
}

}  // namespace

std::string remove_delays(std::string_view expanded) {
  std::string result;
  std::size_t position = 0;
  while (position < expanded.size()) {
    const std::size_t start = expanded.find("$<", position);
    if (start == std::string_view::npos) {
      result.append(expanded.substr(position));
      break;
    }
    result.append(expanded.substr(position, start - position));
    const auto end = delay_end(expanded, start + 2);
    if (end) {
      position = *end;
    } else {
      // Keeps just these two characters and searches again right behind them, so a real delay that
      // follows is still found: "$<$<5>" becomes "$<".
      result.append("$<");
      position = start + 2;
    }
  }
  return result;
}

std::optional<std::string> expand_parameters(std::string_view capability,
                                             std::span<const TerminfoValue> parameters,
                                             TerminfoStaticVariables& static_variables) {
  return Interpreter(capability, parameters, static_variables).run();
}

}  // namespace harness
