// Text written into an XML 1.0 document, for the JUnit documents of the harness and of hook_soak:
// decoded as UTF-8 (U+FFFD for what is not), and what XML cannot hold at all, not even as a
// character reference (controls other than tab, line end and carriage return, U+FFFE and U+FFFF),
// replaced by U+FFFD, so that the document stays well formed whatever a program wrote.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// The characters XML can hold, nothing escaped yet.
std::string xml_characters(std::string_view bytes);

// An attribute's value: markup characters and the white space that attribute normalisation would
// change become references.
std::string xml_attribute(std::string_view bytes);

// An element's content: markup characters become references; line ends and tabs stay as they are.
std::string xml_content(std::string_view bytes);

}  // namespace harness
