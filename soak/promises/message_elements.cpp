/*
 * Scans a text for vorn_messages elements with a forgiving hand-written XML reader, then tells
 * whether a message stands in an element with its sender and whole body. MessageElements::read
 * finds a root start tag and gives it to a fresh ElementReader, which appends to two flat lists,
 * elements and texts, tied together by indices into the element list. misplacement works on those
 * lists alone and, on success, fills the Roles that RolePlaces::narrow then compares with the
 * messages before. Failures travel as sentences rather than exceptions, so each caller tests the
 * string alternative first.
 */
#include "soak/promises/message_elements.h"

#include <algorithm>
#include <utility>

#include "soak/plan/plan.h"

namespace soak {
namespace {

// No ">" here, since attributes may follow the name; read checks the next character itself.
constexpr std::string_view root_start = "<vorn_messages";
constexpr std::string_view blanks = " \t\r\n";
// Names in a report are cut to this many bytes: a runaway name says nothing more past it.
constexpr std::size_t longest_reported_name = 40;

bool is_name_start(char byte) {
  // Where char is signed, a byte from 0x80 up is negative, so the comparison needs the unsigned
  // value. Accepting all such bytes lets non-ASCII letters into names without decoding UTF-8.
  unsigned char value = static_cast<unsigned char>(byte);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte == ':' || value >= 0x80;
}

bool is_name_character(char byte) {
  return is_name_start(byte) || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
}

bool is_blank(char byte) { return blanks.find(byte) != std::string_view::npos; }

void append_code_point(std::string& out, char32_t code) {
  // Zero, surrogates and values past U+10FFFF become U+FFFD, so what is appended is valid UTF-8.
  // For the rest, U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character a reference at the start of `text` stands for, appended, and its length; 0 when
// the "&" there begins no reference.
std::size_t append_reference(std::string_view text, std::string& out) {
  std::optional<CharacterReference> reference = character_reference(text);
  // Nothing has been appended at this point, so the caller can still take the "&" as an ordinary
  // character.
  if (!reference) return 0;
  append_code_point(out, reference->code);
  return reference->length;
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass only: decoded characters are not scanned again, so "&amp;lt;" gives "&lt;" and not
  // "<".
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '&') {
      if (std::size_t length = append_reference(text.substr(at), out)) {
        at += length;
        continue;
      }
    }
    out += text[at++];
  }
  // Runs of U+FFFD are folded after decoding, because a reference such as "&#xFFFD;" can put one
  // beside another.
  return host_text(out);
}

// "<name>", "</name>", or without the ">" for a tag that never ends.
std::string tag_text(std::string_view opening, std::string_view name, bool ended = true) {
  std::string text(opening);
  text += visible_text(name.substr(0, longest_reported_name));
  if (name.size() > longest_reported_name) text += "…";
  return ended ? text + ">" : text;
}

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(blanks);
  // A text of blanks only has no last character to measure to, hence the early return. Otherwise "
  // bob\n" has first 1 and last 3, which gives a length of 3.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Reads one "vorn_messages" element from its start tag to its end tag.
class ElementReader {
 public:
  // `text` must outlive the reader, whose open names are views into it. `into` receives elements
  // and texts as they are met, so after a failure it holds a partial reading, which read drops.
  ElementReader(std::string_view text, MessageElements& into) : text_(text), into_(into) {}

  // From the "<" of the start tag at `start`: the position after the element's end tag, or the
  // sentence that says where it is not well-formed.
  std::variant<std::size_t, std::string> read(std::size_t start) {
    at_ = start;
    // The first pass must meet the root's start tag. From then on open_ is never empty at the top
    // of the loop, because the loop returns as soon as the root closes; open_tag and end_tag rely
    // on this when they call back().
    while (at_ < text_.size()) {
      if (text_[at_] == '&') {
        // A decoded "<" goes straight into the run and is never tested as the start of a tag.
        if (std::size_t length = append_reference(text_.substr(at_), run_)) {
          at_ += length;
          continue;
        }
      }
      if (text_[at_] != '<') {
        run_ += text_[at_++];
        continue;
      }
      std::string_view rest = text_.substr(at_);
      std::optional<std::string> failure;
      // Comments and CDATA sections are tested before the plain "<!", which they also begin with.
      // Neither ends the run: "a<!--x-->b" is read as the one text "ab".
      if (rest.starts_with("<!--")) {
        failure = skip_past("-->", "a comment");
      } else if (rest.starts_with("<![CDATA[")) {
        std::size_t end = text_.find("]]>", at_ + 9);
        if (end == std::string_view::npos) return "a CDATA section is never closed";
        // CDATA content is taken raw, so "&lt;" inside it stays four characters. The 9 is the
        // length of the opening "<![CDATA[".
        run_ += text_.substr(at_ + 9, end - at_ - 9);
        at_ = end + 3;
      } else if (rest.starts_with("<?")) {
        failure = skip_past("?>", "a processing instruction");
      } else if (rest.starts_with("<!")) {
        return "a declaration stands inside " + open_tag();
      } else if (rest.starts_with("</")) {
        failure = end_tag();
        if (!failure && open_.empty()) return at_;
      } else if (rest.size() > 1 && is_name_start(rest[1])) {
        failure = start_tag();
        // Only a root written as "<vorn_messages/>" leaves nothing open after a start tag.
        if (!failure && open_.empty()) return at_;
      } else {
        // Reached by a "<" before a blank or a digit, as in "a < b", or at the very end of the
        // text, where the size test keeps rest[1] from being read.
        run_ += text_[at_++];
      }
      if (failure) return *failure;
    }
    return "the element " + open_tag() + " is never closed";
  }

 private:
  std::string open_tag() const { return tag_text("<", open_.back().second); }

  std::optional<std::string> skip_past(std::string_view end, std::string_view what) {
    // The search starts after the two opening characters, so the "?" of "<?" cannot also serve as
    // the one in "?>".
    std::size_t found = text_.find(end, at_ + 2);
    if (found == std::string_view::npos) return std::string(what) + " is never closed";
    at_ = found + end.size();
    return std::nullopt;
  }

  // Moves `position` past the name. An empty result leaves it where it was, and means no name
  // stands there.
  std::string_view name_at(std::size_t& position) const {
    std::size_t start = position;
    while (position < text_.size() && is_name_character(text_[position])) ++position;
    return text_.substr(start, position - start);
  }

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  // The character data since the last tag, as one text of the element that holds it.
  void end_run() {
    // Must run before open_ changes, or the text would be filed under the wrong element. Folding
    // U+FFFD over the whole run also catches neighbours that came from different pieces, such as a
    // reference and a CDATA section.
    if (!open_.empty() && !run_.empty()) {
      add_text(host_text(run_), open_.back().first, {});
    }
    run_.clear();
  }

  // `attribute`: the attribute's name, or none for character data.
  void add_text(std::string text, std::size_t element, std::optional<std::string_view> attribute) {
    // Taken before the text is moved into the list; afterwards there would be nothing left to
    // search.
    std::vector<std::size_t> tokens = tokens_in(text);
    into_.texts_.push_back({std::move(text), element, attribute.has_value(),
                            std::string(attribute.value_or("")), std::move(tokens)});
  }

  std::optional<std::string> start_tag() {
    end_run();
    ++at_;
    std::string_view name = name_at(at_);
    std::optional<std::size_t> parent;
    if (!open_.empty()) {
      parent = open_.back().first;
      into_.elements_[*parent].has_children = true;
    }
    // An index rather than a pointer, since the list grows while the element is open. A parent is
    // added before its children, so its index is always the smaller one. The element is added
    // before its attributes are read because they are filed under this index.
    std::size_t element = into_.elements_.size();
    into_.elements_.push_back({parent, false, std::string(name)});
    for (;;) {
      skip_blanks();
      if (at_ >= text_.size()) return "the start tag " + tag_text("<", name, false) + " never ends";
      // An element closed this way is never put on open_, so no end tag is expected for it.
      if (text_.substr(at_).starts_with("/>")) {
        at_ += 2;
        return std::nullopt;
      }
      if (text_[at_] == '>') {
        ++at_;
        open_.emplace_back(element, name);
        return std::nullopt;
      }
      std::string_view attribute = name_at(at_);
      if (attribute.empty()) return "a stray character stands in the tag " + tag_text("<", name);
      skip_blanks();
      if (at_ >= text_.size() || text_[at_] != '=') {
        return "the attribute " + visible_text(attribute.substr(0, longest_reported_name)) +
               " of " + tag_text("<", name) + " has no value";
      }
      ++at_;
      skip_blanks();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
        return "the value of the attribute " +
               visible_text(attribute.substr(0, longest_reported_name)) + " of " +
               tag_text("<", name) + " is not quoted";
      }
      char quote = text_[at_];
      // Only the same quote ends the value, so the other quote, "<" and ">" may stand in it
      // unescaped.
      std::size_t end = text_.find(quote, at_ + 1);
      if (end == std::string_view::npos) {
        return "the value of the attribute " +
               visible_text(attribute.substr(0, longest_reported_name)) + " of " +
               tag_text("<", name) + " never ends";
      }
      // Unlike an empty run, an empty attribute value is recorded too.
      add_text(decoded(text_.substr(at_ + 1, end - at_ - 1)), element, attribute);
      at_ = end + 1;
    }
  }

  std::optional<std::string> end_tag() {
    end_run();
    at_ += 2;
    std::string_view name = name_at(at_);
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != '>') {
      return "the end tag " + tag_text("</", name, false) + " never ends";
    }
    ++at_;
    // Names are compared byte for byte, so "</Message>" does not close "<message>". An empty name,
    // as in "</>", fails here as well.
    if (name != open_.back().second) {
      return "the end tag " + tag_text("</", name) + " stands where " + open_tag() + " is open";
    }
    open_.pop_back();
    return std::nullopt;
  }

  std::string_view text_;
  MessageElements& into_;
  std::size_t at_ = 0;
  // The elements open, innermost last, with their names.
  std::vector<std::pair<std::size_t, std::string_view>> open_;
  // Character data since the last tag, references decoded.
  std::string run_;
};

std::variant<MessageElements, std::string> MessageElements::read(std::string_view text) {
  MessageElements elements;
  std::size_t from = 0;
  for (;;) {
    std::size_t start = text.find(root_start, from);
    if (start == std::string_view::npos) return elements;
    std::size_t after_name = start + root_start.size();
    // A longer name that merely begins the same, such as "<vorn_messages_old", is another element
    // and is passed over.
    if (after_name < text.size() && is_name_character(text[after_name])) {
      from = after_name;
      continue;
    }
    auto read = ElementReader(text, elements).read(start);
    if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
    // The search resumes after the root's end tag, so a vorn_messages nested in another is read
    // once, as a child with a parent.
    from = std::get<std::size_t>(read);
  }
}

void MessageElements::add(MessageElements other) {
  // Taken before anything is appended. With 3 elements already here, the other's element 0 becomes
  // 3, and a text of its element 1 moves to element 4.
  std::size_t offset = elements_.size();
  for (Element& element : other.elements_) {
    if (element.parent) *element.parent += offset;
    elements_.push_back(element);
  }
  for (Text& text : other.texts_) {
    text.element += offset;
    texts_.push_back(std::move(text));
  }
}

std::variant<MessageElements, std::string> MessageElements::read_view(const HostView& view) {
  MessageElements all;
  for (std::string_view text : view.texts()) {
    // Each text is read alone, so an element opened in one JSON string cannot be closed in the
    // next. The first failure discards what the earlier texts gave. Names and texts are copied, so
    // the result does not depend on the view's lifetime.
    auto read = MessageElements::read(text);
    if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
    all.add(std::move(std::get<MessageElements>(read)));
  }
  return all;
}

bool MessageElements::within(std::size_t element, std::size_t ancestor) const {
  // Starts at the element itself, so an element is within itself. It ends at a root, which has no
  // parent.
  for (std::optional<std::size_t> at = element; at; at = elements_[*at].parent) {
    if (*at == ancestor) return true;
  }
  return false;
}

std::optional<std::size_t> MessageElements::other_token_within(std::size_t element,
                                                               std::size_t number) const {
  for (const Text& text : texts_) {
    if (!within(text.element, element)) continue;
    // Attribute values count as well as character data; repeats of the message's own token do not.
    for (std::size_t token : text.tokens) {
      if (token != number) return token;
    }
  }
  return std::nullopt;
}

std::string place_text(const Place& place) {
  std::string element = tag_text("<", place.element);
  if (place.attribute.empty()) return "the text of " + element;
  return "the attribute " + visible_text(place.attribute.substr(0, longest_reported_name)) +
         " of " + element;
}

namespace {

std::string places_text(const std::vector<Place>& places) {
  std::string text;
  // At most three places are named: two read "A or B", three "A, B or C", and four or more "A, B,
  // C, …".
  for (std::size_t index = 0; index < places.size() && index < 3; ++index) {
    text += (index == 0                   ? ""
             : index + 1 == places.size() ? " or "
                                          : ", ") +
            place_text(places[index]);
  }
  return places.size() > 3 ? text + ", …" : text;
}

// `known` without the places `seen` lacks; empty when none is left.
std::vector<Place> common_places(const std::vector<Place>& known, const std::vector<Place>& seen) {
  std::vector<Place> common;
  for (const Place& place : known) {
    if (std::find(seen.begin(), seen.end(), place) != seen.end()) common.push_back(place);
  }
  return common;
}

}  // namespace

std::optional<std::string> RolePlaces::narrow(const Roles& message) {
  // The first message sets the lists and later ones can only shrink them. If the first sender
  // stands in both an attribute and a text and the second only in the text, the text alone is
  // left, and a third sender found only in the attribute fails. `message` needs at least one place
  // of each kind, as misplacement fills it on success, because the failure sentences read the
  // earlier lists.
  std::vector<Place> sender = senders ? common_places(*senders, message.sender) : message.sender;
  std::vector<Place> body = bodies ? common_places(*bodies, message.body) : message.body;
  if (sender.empty()) {
    return "has its sender in " + places_text(message.sender) +
           ", where every message before it had its sender in " + places_text(*senders);
  }
  if (body.empty()) {
    return "has its body in " + places_text(message.body) +
           ", where every message before it had its body in " + places_text(*bodies);
  }
  // Stored only once both checks have passed, so a bad body does not narrow the senders.
  senders = std::move(sender);
  bodies = std::move(body);
  return std::nullopt;
}

std::optional<Misplacement> MessageElements::misplacement(std::size_t number,
                                                          std::string_view sender,
                                                          std::string_view body,
                                                          Roles* roles) const {
  // The first text with the token, in reading order, decides the outcome; later copies are not
  // examined.
  auto holding = std::find_if(texts_.begin(), texts_.end(), [number](const Text& text) {
    return std::find(text.tokens.begin(), text.tokens.end(), number) != text.tokens.end();
  });
  if (holding == texts_.end()) {
    return Misplacement{"stands outside every vorn_messages element", std::nullopt};
  }
  std::size_t element = holding->element;
  if (!elements_[element].parent) {
    return Misplacement{"stands in the text of vorn_messages itself, not in an element of its own",
                        std::nullopt};
  }
  if (std::optional<std::size_t> other = other_token_within(element, number)) {
    return Misplacement{"shares its element with message " + message_token(*other), std::nullopt};
  }
  // Climbs while the parent is below the root and holds no other message. From the inner element
  // of "<m><from>bob</from><text>msg1</text></m>" directly under the root, it stops at "m". The
  // element always has a parent here, as checked above, so reading its parent is valid.
  while (elements_[*elements_[element].parent].parent &&
         !other_token_within(*elements_[element].parent, number)) {
    element = *elements_[element].parent;
  }

  // The body goes through the same folding of U+FFFD as the texts it is searched in; otherwise
  // invalid bytes would count as a difference.
  std::string expected = host_text(body);
  if (holding->text.find(expected) == std::string::npos) {
    return Misplacement{
        "does not stand whole in one text of its element as XML reads it: markup of its body "
        "was read as markup",
        exact_alteration(expected, holding->text, message_token(number))};
  }

  // The sender's candidates: attribute values, and the whole texts of the elements that hold no
  // element, within the message's element but for the body's own text.
  std::vector<std::string_view> names;
  std::vector<Place> places;
  std::vector<std::string> leaf_texts(elements_.size());
  for (const Text& text : texts_) {
    // Leaving out the text that holds the body keeps a body from passing as its own sender.
    if (&text == &*holding || !within(text.element, element)) continue;
    if (text.attribute) {
      names.push_back(text.text);
      places.push_back({elements_[text.element].name, text.attribute_name});
    } else if (!elements_[text.element].has_children) {
      leaf_texts[text.element] += text.text;
    }
  }
  // names and places grow in step, so one index serves both. The names are views into texts_ and
  // leaf_texts, which must not change from here on. Leaf texts are trimmed, while attribute values
  // are compared exactly as they stand.
  for (std::size_t index = 0; index < leaf_texts.size(); ++index) {
    if (leaf_texts[index].empty()) continue;
    names.push_back(trimmed(leaf_texts[index]));
    places.push_back({elements_[index].name, {}});
  }
  if (std::find(names.begin(), names.end(), sender) != names.end()) {
    // `roles` is written only on success. All matching places are kept, because narrow needs the
    // full set to find the ones that messages have in common.
    if (roles != nullptr) {
      roles->sender.clear();
      for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == sender) roles->sender.push_back(places[index]);
      }
      roles->body = {Place{elements_[holding->element].name,
                           holding->attribute ? holding->attribute_name : std::string()}};
    }
    return std::nullopt;
  }
  std::string shown;
  // Quotes at most three candidates, each cut to 60 bytes before escaping, to keep the sentence
  // short.
  for (std::size_t index = 0; index < names.size() && index < 3; ++index) {
    shown += (index > 0 ? ", \"" : "\"") + visible_text(names[index].substr(0, 60)) + "\"";
  }
  if (names.size() > 3) shown += ", …";
  return Misplacement{(names.empty() ? "stands in an element with no sender in it"
                                     : "stands in an element under " + shown) +
                          ", not under its sender \"" + visible_text(sender) + "\"",
                      std::nullopt};
}

}  // namespace soak
