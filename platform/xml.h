// An XML document held in memory as a tree (DOM), read from or written to a
// file in one synchronous call.
//
// Loading decodes the file by the encoding its declaration names (UTF-8 when
// there is no declaration; ISO-8859-1, Windows-1252 and the other code pages
// of codepage.h are converted first), so every name, text and attribute value
// handed out is UTF-8 with the predefined entities and character references
// resolved. ISO-8859-1 is read as Windows-1252, its superset for printable
// characters, because files that declare Latin-1 are often written by Windows
// programs that put the euro sign at 0x80.
//
// A load never throws: the result carries a status code, a message naming the
// file, the place of the fault, and whether parsing completed. On a parse error
// the document keeps the part of the tree read before the fault.
//
// XmlDocument owns the tree; XmlNode is a cheap handle into it that stays valid
// while the document lives and the node is not removed. A default XmlNode is
// null, and every query on a null node answers empty, so lookups can be chained.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace kova::platform {

enum class XmlStatus {
  Ok = 0,
  FileNotFound,
  ReadError,           // the file exists but could not be read
  UnknownEncoding,     // the declaration names an encoding we cannot decode
  InvalidEncoding,     // bytes that are not valid in the declared encoding
  OutOfMemory,
  InternalError,
  UnrecognizedTag,
  BadProcessingInstruction,
  BadComment,
  BadCData,
  BadDoctype,
  BadText,
  BadStartElement,
  BadAttribute,
  BadEndElement,
  EndElementMismatch,
  NoDocumentElement,   // well-formed so far but no element at all
};

struct XmlParseResult {
  XmlStatus status = XmlStatus::Ok;
  std::string message;       // names the file and the fault; empty when Ok
  std::size_t offset = 0;    // byte offset of the fault in the file
  std::size_t line = 0;      // 1-based line and column (in characters) of the fault
  std::size_t column = 0;
  bool completed = false;    // the whole file was parsed into a complete tree

  int code() const { return static_cast<int>(status); }
  bool ok() const { return status == XmlStatus::Ok; }
};

enum class XmlNodeType { Null, Document, Element, Text, CData, Comment, ProcessingInstruction, Declaration, Doctype };

enum class NameMatch { CaseSensitive, IgnoreCase };  // IgnoreCase folds ASCII letters only

struct XmlAttribute {
  std::string name;
  std::string value;
};

// An attribute as views into its document: valid while the document lives
// and the element is not removed.
struct XmlAttributeView {
  std::string_view name;
  std::string_view value;
};

class XmlNode {
 public:
  XmlNode() = default;
  bool isNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

  XmlNodeType type() const;
  // Element name; empty for text and other nameless nodes.
  std::string name() const;
  // The same as a view into the document.
  std::string_view nameView() const;
  // The node's own content: the text of a text or CDATA node; empty for elements.
  std::string value() const;
  // All text inside the node, in document order (an element's descendants'
  // text joined; a text node's value).
  std::string text() const;

  XmlNode parent() const;
  XmlNode firstChild() const;
  XmlNode nextSibling() const;
  std::vector<XmlNode> children() const;  // every child node, text included
  std::vector<XmlNode> childElements() const;
  std::vector<XmlNode> childElements(std::string_view name, NameMatch match = NameMatch::CaseSensitive) const;
  // First child element with that name, or a null node.
  XmlNode child(std::string_view name, NameMatch match = NameMatch::CaseSensitive) const;

  std::vector<XmlAttribute> attributes() const;
  // The attributes as views, into `out` (emptied first): a loop over many
  // elements reuses one vector and copies no text.
  void attributeViews(std::vector<XmlAttributeView>& out) const;
  std::optional<std::string> attribute(std::string_view name, NameMatch match = NameMatch::CaseSensitive) const;

  // Building. Each returns the new node (null when this node cannot hold one).
  XmlNode appendElement(std::string_view name);
  XmlNode appendText(std::string_view utf8);
  void setAttribute(std::string_view name, std::string_view value);
  // Removes a child node with everything inside it; the document reuses or
  // frees its memory, so a reader that removes each element once read holds
  // less of the tree as it goes. False when `child` is not a child.
  bool removeChild(XmlNode child);

 private:
  friend class XmlDocument;
  explicit XmlNode(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Replaces the document's content with the file's. The tree's names and
  // texts point into one buffer of the decoded file the document keeps.
  XmlParseResult load(const std::string& native_path);
  // The same for bytes already in memory; source names them in messages.
  XmlParseResult loadBytes(std::string_view bytes, const std::string& source);
  // For a file whose root holds a long list of children: checks first that
  // the whole file parses as load() would, then hands its root out part by
  // part, each an element like the root (same name and attributes) holding
  // the next of its children in document order, about `part_bytes` of text a
  // part. Only one part's tree is in memory at a time. A file that does not
  // parse gives what load() gives and no part; a file that cannot be cut
  // into parts is handed out whole, as one part. The document holds nothing
  // afterwards.
  XmlParseResult loadInParts(const std::string& native_path, std::size_t part_bytes,
                             const std::function<void(XmlNode root)>& part);

  XmlNode document() const;  // the node above the root element
  XmlNode root() const;      // the document element, or null
  // Child elements of the root with that name.
  std::vector<XmlNode> rootChildren(std::string_view name, NameMatch match = NameMatch::CaseSensitive) const;

  // Discards the content and starts a new tree with a root element of that name.
  XmlNode createRoot(std::string_view name);

  // The document as bytes in an encoding (UTF-8 when none is given) behind a
  // declaration naming it. Characters the code page lacks are written as
  // character references, so nothing is lost in texts and attribute values.
  std::string saveToBytes(std::optional<CodePage> encoding = std::nullopt, bool indent = true) const;
  // Writes saveToBytes() to a file atomically; throws IoError.
  void save(const std::string& native_path, std::optional<CodePage> encoding = std::nullopt,
            bool indent = true) const;

 private:
  // Decodes the bytes into text_ and parses them there; a parse fault's
  // offset into the decoded text is left in fault_in_text for the caller to
  // place in the original bytes.
  XmlParseResult parseBytes(std::string&& bytes, const std::string& source, std::optional<std::size_t>& fault_in_text);

  std::unique_ptr<pugi::xml_document> doc_;
  // The buffer the tree's names and texts point into, on the heap so that a
  // moved document keeps it where it is.
  std::unique_ptr<std::string> text_;
};

}  // namespace kova::platform
