// The content of "vorn_messages" as the host reads it: as XML, one element a message, so that
// what stands in one message's element is taken for that message and its sender alone.
//
// The element and attribute names are the CLI's own, so nothing here knows vorn's spelling. A
// message's element is the element below "vorn_messages" that holds its token and no other
// message's token, the outermost such one; its sender may stand in any attribute of it or of an
// element inside it, or as the whole text (blanks around aside) of an element inside it; its
// body must stand whole in one text: one run of character data between two tags (CDATA
// sections included), or one attribute's value.
//
// Each message also has the places its sender and its body stand in: the name of the element
// that holds the text, and the attribute's name (none for character data). A host takes the
// sender and the body of every message from the same places, so a CLI must use one place for
// every sender and another for every body: RolePlaces keeps the places every message shown so far
// had, and a message that has none of them stands in the other's place or in a new one.
//
// Markup is what any XML reader takes for markup: start and end tags, comments, CDATA sections,
// processing instructions. A "<" that cannot begin any of them, and a "&" that begins no
// reference, stand for themselves, as a forgiving reader takes them; the references are the five
// named ones and the numeric ones. Characters are kept as they are (no line ends or blanks made
// uniform): the host reads the text, not a parser's rendering of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "soak/promises/host_view.h"

namespace soak {

// What is wrong with where a message stands: a sentence to follow "message msgN for AGENT",
// and, for a body that markup broke up, where the text read first differs from it.
struct Misplacement {
  std::string text;
  std::optional<Alteration> alteration;
};

// Where a sender or a body stands: in the attribute `attribute` of an element named `element`,
// or, with no attribute, in its character data.
struct Place {
  std::string element;
  std::string attribute;

  bool operator==(const Place&) const = default;
};

// "the attribute from of <message>", "the text of <from>".
std::string place_text(const Place& place);

// The places where one message's sender stands exactly (more than one when two texts hold it),
// and the one its body stands whole in.
struct Roles {
  std::vector<Place> sender;
  std::vector<Place> body;
};

// The places that every message shown so far had for its sender and for its body; none before
// the first.
struct RolePlaces {
  std::optional<std::vector<Place>> senders;
  std::optional<std::vector<Place>> bodies;

  // Narrowed to what `message` has too; when nothing is left, what is wrong, as a sentence to
  // follow "message msgN for AGENT", and the places unchanged.
  std::optional<std::string> narrow(const Roles& message);
};

class MessageElements {
 public:
  // Every "vorn_messages" element of `text` (already as the host reads it: valid UTF-8), or the
  // first place where one is not well-formed XML, as a sentence ("<i> is never closed").
  static std::variant<MessageElements, std::string> read(std::string_view text);

  // The elements of several texts (the strings of one JSON output) as one reading.
  void add(MessageElements other);

  // The content of vorn_messages in every text the host reads of an output, or where it is not
  // well-formed.
  static std::variant<MessageElements, std::string> read_view(const HostView& view);

  // Nothing when message `number` stands in an element of its own with `sender` and its whole
  // `body` (raw bytes, as sent). For a message whose token the host read in the output.
  // When it does, `roles`, if given, gets the places they stand in.
  std::optional<Misplacement> misplacement(std::size_t number, std::string_view sender,
                                           std::string_view body, Roles* roles = nullptr) const;

  // Whether any "vorn_messages" element was read.
  bool any() const { return !elements_.empty(); }

 private:
  struct Element {
    // None for a "vorn_messages" element.
    std::optional<std::size_t> parent;
    bool has_children = false;
    std::string name;
  };
  struct Text {
    std::string text;
    std::size_t element = 0;
    bool attribute = false;
    std::string attribute_name;
    // The message numbers of the tokens in it.
    std::vector<std::size_t> tokens;
  };

  bool within(std::size_t element, std::size_t ancestor) const;
  // A token other than `number`'s in a text within `element`.
  std::optional<std::size_t> other_token_within(std::size_t element, std::size_t number) const;

  std::vector<Element> elements_;
  std::vector<Text> texts_;

  friend class ElementReader;
};

}  // namespace soak
