#include "platform/xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "platform/file.h"

namespace kova::platform {
namespace {

// How the file's bytes are to be decoded before parsing.
struct SourceEncoding {
  enum Kind { Utf8, SingleByte, Utf16, Unknown } kind = Utf8;
  CodePage codepage = CodePage::Windows1252;
  std::string declared;  // the name as written, for messages
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of encoding="..." in a leading <?xml ...?> declaration, if any.
// The declaration is ASCII in every encoding we read, so bytes suffice.
std::optional<std::string> declaredEncoding(std::string_view bytes) {
  if (!startsWith(bytes, "<?xml") || bytes.size() < 6 || !isXmlSpace(bytes[5])) return std::nullopt;
  std::string_view decl = bytes.substr(0, bytes.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 8;
  while (i < decl.size() && isXmlSpace(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return std::nullopt;
  ++i;
  while (i < decl.size() && isXmlSpace(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
  std::size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(i + 1, end - i - 1));
}

SourceEncoding classify(std::string_view bytes) {
  SourceEncoding enc;
  std::optional<std::string> name = declaredEncoding(bytes);
  if (!name) return enc;
  enc.declared = *name;
  std::string lower;
  for (char c : *name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf-8" || lower == "utf8") return enc;
  if (lower == "us-ascii" || lower == "ascii") {
    enc.kind = SourceEncoding::SingleByte;  // a superset reads ASCII unchanged
    return enc;
  }
  if (std::optional<CodePage> cp = codePageByName(*name)) {
    enc.kind = SourceEncoding::SingleByte;
    enc.codepage = *cp == CodePage::Iso8859_1 ? CodePage::Windows1252 : *cp;
    return enc;
  }
  enc.kind = SourceEncoding::Unknown;
  return enc;
}

XmlStatus mapStatus(pugi::xml_parse_status s) {
  switch (s) {
    case pugi::status_ok: return XmlStatus::Ok;
    case pugi::status_file_not_found: return XmlStatus::FileNotFound;
    case pugi::status_io_error: return XmlStatus::ReadError;
    case pugi::status_out_of_memory: return XmlStatus::OutOfMemory;
    case pugi::status_internal_error: return XmlStatus::InternalError;
    case pugi::status_unrecognized_tag: return XmlStatus::UnrecognizedTag;
    case pugi::status_bad_pi: return XmlStatus::BadProcessingInstruction;
    case pugi::status_bad_comment: return XmlStatus::BadComment;
    case pugi::status_bad_cdata: return XmlStatus::BadCData;
    case pugi::status_bad_doctype: return XmlStatus::BadDoctype;
    case pugi::status_bad_pcdata: return XmlStatus::BadText;
    case pugi::status_bad_start_element: return XmlStatus::BadStartElement;
    case pugi::status_bad_attribute: return XmlStatus::BadAttribute;
    case pugi::status_bad_end_element: return XmlStatus::BadEndElement;
    case pugi::status_end_element_mismatch: return XmlStatus::EndElementMismatch;
    case pugi::status_append_invalid_root: return XmlStatus::InternalError;
    case pugi::status_no_document_element: return XmlStatus::NoDocumentElement;
  }
  return XmlStatus::InternalError;
}

// Fills line and column (1-based, in characters) of a byte offset in UTF-8 text.
void locate(std::string_view utf8, std::size_t offset, XmlParseResult& r) {
  r.line = 1;
  r.column = 1;
  for (std::size_t i = 0; i < offset && i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b == '\n') {
      ++r.line;
      r.column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++r.column;
    }
  }
}

std::size_t codePointsBefore(std::string_view utf8, std::size_t offset) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < offset && i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::size_t firstInvalidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    if (!nextUtf8(text, pos)) return at;
  }
  return std::string_view::npos;
}

XmlParseResult failure(XmlStatus status, const std::string& source, const std::string& what) {
  XmlParseResult r;
  r.status = status;
  r.message = source + ": " + what;
  return r;
}

void describeAt(XmlParseResult& r) {
  std::ostringstream os;
  os << " at line " << r.line << ", column " << r.column << " (byte offset " << r.offset << ")";
  r.message += os.str();
}

bool namesEqual(std::string_view a, std::string_view b, NameMatch match) {
  if (match == NameMatch::CaseSensitive) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void collectText(const pugi::xml_node& n, std::string& out) {
  if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
    out += n.value();
    return;
  }
  if (n.type() != pugi::node_element && n.type() != pugi::node_document) return;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) collectText(c, out);
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// UTF-8 to a code page, writing what the code page lacks as character
// references. Serialised XML has no other place for non-ASCII than texts,
// attribute values and names; names outside the code page cannot be saved.
std::string encodeForXml(std::string_view utf8, CodePage cp) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t start = pos;
    std::optional<char32_t> c = nextUtf8(utf8, pos);
    std::string_view one = utf8.substr(start, pos - start);
    bool replaced = false;
    std::string enc = fromUtf8(one, cp, &replaced);
    if (!replaced) {
      out += enc;
    } else {
      out += "&#" + std::to_string(c ? static_cast<std::uint32_t>(*c) : 0xFFFDu) + ";";
    }
  }
  return out;
}

pugi::xml_node wrap(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

}  // namespace

// ---- XmlNode ---------------------------------------------------------------

XmlNodeType XmlNode::type() const {
  switch (wrap(node_).type()) {
    case pugi::node_null: return XmlNodeType::Null;
    case pugi::node_document: return XmlNodeType::Document;
    case pugi::node_element: return XmlNodeType::Element;
    case pugi::node_pcdata: return XmlNodeType::Text;
    case pugi::node_cdata: return XmlNodeType::CData;
    case pugi::node_comment: return XmlNodeType::Comment;
    case pugi::node_pi: return XmlNodeType::ProcessingInstruction;
    case pugi::node_declaration: return XmlNodeType::Declaration;
    case pugi::node_doctype: return XmlNodeType::Doctype;
  }
  return XmlNodeType::Null;
}

std::string XmlNode::name() const { return wrap(node_).name(); }
std::string XmlNode::value() const { return wrap(node_).value(); }
std::string_view XmlNode::nameView() const { return wrap(node_).name(); }

std::string XmlNode::text() const {
  std::string out;
  collectText(wrap(node_), out);
  return out;
}

XmlNode XmlNode::parent() const { return XmlNode(wrap(node_).parent().internal_object()); }
XmlNode XmlNode::firstChild() const { return XmlNode(wrap(node_).first_child().internal_object()); }
XmlNode XmlNode::nextSibling() const { return XmlNode(wrap(node_).next_sibling().internal_object()); }

std::vector<XmlNode> XmlNode::children() const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c : wrap(node_).children()) out.push_back(XmlNode(c.internal_object()));
  return out;
}

std::vector<XmlNode> XmlNode::childElements() const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c : wrap(node_).children()) {
    if (c.type() == pugi::node_element) out.push_back(XmlNode(c.internal_object()));
  }
  return out;
}

std::vector<XmlNode> XmlNode::childElements(std::string_view name, NameMatch match) const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c : wrap(node_).children()) {
    if (c.type() == pugi::node_element && namesEqual(c.name(), name, match)) {
      out.push_back(XmlNode(c.internal_object()));
    }
  }
  return out;
}

XmlNode XmlNode::child(std::string_view name, NameMatch match) const {
  for (pugi::xml_node c : wrap(node_).children()) {
    if (c.type() == pugi::node_element && namesEqual(c.name(), name, match)) return XmlNode(c.internal_object());
  }
  return XmlNode();
}

std::vector<XmlAttribute> XmlNode::attributes() const {
  std::vector<XmlAttribute> out;
  for (pugi::xml_attribute a : wrap(node_).attributes()) out.push_back({a.name(), a.value()});
  return out;
}

void XmlNode::attributeViews(std::vector<XmlAttributeView>& out) const {
  out.clear();
  for (pugi::xml_attribute a : wrap(node_).attributes()) out.push_back({a.name(), a.value()});
}

bool XmlNode::removeChild(XmlNode child) {
  if (!child || child.parent() != *this) return false;
  return wrap(node_).remove_child(wrap(child.node_));
}

std::optional<std::string> XmlNode::attribute(std::string_view name, NameMatch match) const {
  for (pugi::xml_attribute a : wrap(node_).attributes()) {
    if (namesEqual(a.name(), name, match)) return std::string(a.value());
  }
  return std::nullopt;
}

XmlNode XmlNode::appendElement(std::string_view name) {
  pugi::xml_node n = wrap(node_).append_child(pugi::node_element);
  if (n) n.set_name(std::string(name).c_str());
  return XmlNode(n.internal_object());
}

XmlNode XmlNode::appendText(std::string_view utf8) {
  pugi::xml_node n = wrap(node_).append_child(pugi::node_pcdata);
  if (n) n.set_value(std::string(utf8).c_str());
  return XmlNode(n.internal_object());
}

void XmlNode::setAttribute(std::string_view name, std::string_view value) {
  pugi::xml_node n = wrap(node_);
  if (n.type() != pugi::node_element) return;
  std::string key(name);
  pugi::xml_attribute a = n.attribute(key.c_str());
  if (!a) a = n.append_attribute(key.c_str());
  a.set_value(std::string(value).c_str());
}

// ---- XmlDocument -----------------------------------------------------------

XmlDocument::XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

namespace {

std::string readWhole(const std::string& native_path) {
  File f = File::open(native_path, OpenMode::Read);
  std::string data(static_cast<std::size_t>(f.size()), '\0');
  f.readExact(0, data.data(), data.size());
  return data;
}

bool allAscii(std::string_view s) {
  // Eight bytes at a time: a whole file is looked at before it is parsed.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  if (high & 0x8080808080808080u) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Turns the parser's offset `at` into the decoded text into the byte offset,
// line and column of the original bytes.
void locateFault(std::string_view bytes, std::size_t at, XmlParseResult& r) {
  const std::size_t bom = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  std::string_view body = bytes.substr(bom);
  if (const SourceEncoding enc = classify(body); enc.kind == SourceEncoding::SingleByte) {
    const std::string utf8 = toUtf8(body, enc.codepage);
    r.offset = bom + codePointsBefore(utf8, at);
    locate(utf8, at, r);
  } else {
    r.offset = bom + at;
    locate(body, at, r);
  }
  describeAt(r);
}

// Where the root's children can be cut into parts: the root's start tag,
// offsets just past complete children of the root about `part_bytes` apart,
// and where the root's end tag begins.
struct RootLayout {
  std::size_t openBegin = 0, openEnd = 0;
  std::string_view name;
  std::vector<std::size_t> cuts;
  std::size_t close = 0;
};

// Follows the markup of UTF-8 text just far enough to find the root's
// children; nullopt for what it does not follow (a doctype, a construct
// without its end), which is then parsed whole. It checks nothing else:
// every part is parsed before anything is handed out.
std::optional<RootLayout> layoutOf(std::string_view t, std::size_t part_bytes) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = 0;
  auto past = [&](std::string_view end) {
    const std::size_t p = t.find(end, i);
    if (p == npos) return false;
    i = p + end.size();
    return true;
  };
  // From the '<' at i past the tag's '>', quoted values included.
  auto pastTag = [&](bool& empty_element) {
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      const char c = t[j];
      if (c == '"' || c == '\'') {
        // Most of a record's bytes are its values: each is passed in one search.
        j = t.find(c, j + 1);
        if (j == npos) return false;
      } else if (c == '<') {
        return false;
      } else if (c == '>') {
        empty_element = t[j - 1] == '/';
        i = j + 1;
        return true;
      }
    }
    return false;
  };
  // Comments, processing instructions and CDATA sections at i; false when
  // i holds none, nullopt when one has no end.
  auto pastOther = [&](bool cdata_too) -> std::optional<bool> {
    auto skip = [&](std::string_view begin, std::string_view end) -> std::optional<bool> {
      i += begin.size();
      if (!past(end)) return std::nullopt;
      return true;
    };
    // Most tags are elements: one look at the byte after '<' tells.
    if (i + 1 >= t.size() || (t[i + 1] != '!' && t[i + 1] != '?')) return false;
    if (t.compare(i, 4, "<!--") == 0) return skip("<!--", "-->");
    if (t.compare(i, 2, "<?") == 0) return skip("<?", "?>");
    if (cdata_too && t.compare(i, 9, "<![CDATA[") == 0) return skip("<![CDATA[", "]]>");
    if (t.compare(i, 2, "<!") == 0) return std::nullopt;
    return false;
  };
  for (;;) {
    while (i < t.size() && isXmlSpace(t[i])) ++i;
    if (i >= t.size() || t[i] != '<') return std::nullopt;
    const auto other = pastOther(false);
    if (!other) return std::nullopt;
    if (!*other) break;
  }
  RootLayout l;
  l.openBegin = i;
  std::size_t n = i + 1;
  while (n < t.size() && !isXmlSpace(t[n]) && t[n] != '>' && t[n] != '/') ++n;
  l.name = t.substr(i + 1, n - i - 1);
  bool empty = false;
  if (l.name.empty() || !pastTag(empty) || empty) return std::nullopt;
  l.openEnd = i;
  std::size_t depth = 1, last = i;
  for (;;) {
    i = t.find('<', i);
    if (i == npos) return std::nullopt;
    const auto other = pastOther(true);
    if (!other) return std::nullopt;
    if (!*other) {
      const bool end = t.compare(i, 2, "</") == 0;
      if (end && depth == 1) {
        l.close = i;
        return l;
      }
      if (!pastTag(empty)) return std::nullopt;
      if (end)
        --depth;
      else if (!empty)
        ++depth;
    }
    if (depth == 1 && i - last >= part_bytes) {
      l.cuts.push_back(i);
      last = i;
    }
  }
}

}  // namespace

XmlParseResult XmlDocument::load(const std::string& native_path) {
  doc_->reset();
  text_.reset();
  std::string data;
  try {
    data = readWhole(native_path);
  } catch (const IoError& e) {
    return failure(e.kind() == IoError::Kind::NotFound ? XmlStatus::FileNotFound : XmlStatus::ReadError,
                   native_path, e.what());
  }
  std::optional<std::size_t> fault;
  XmlParseResult r = parseBytes(std::move(data), native_path, fault);
  if (fault) {
    // The place of a fault is counted in the text as the file holds it,
    // which parsing in place has changed: read it again for the count.
    try {
      locateFault(readWhole(native_path), *fault, r);
    } catch (const IoError&) {
      // The message then names the fault without its place.
    }
  }
  return r;
}

XmlParseResult XmlDocument::loadInParts(const std::string& native_path, std::size_t part_bytes,
                                        const std::function<void(XmlNode root)>& part) {
  doc_->reset();
  text_.reset();
  // Anything this does not cut is read whole, as load() reads it.
  auto whole = [&] {
    XmlParseResult r = load(native_path);
    if (r.ok() && r.completed) {
      part(root());
      doc_->reset();
      text_.reset();
    }
    return r;
  };
  std::string text;
  try {
    text = readWhole(native_path);
  } catch (const IoError&) {
    return whole();
  }
  if (startsWith(text, "\xFF\xFE") || startsWith(text, "\xFE\xFF")) return whole();
  const std::size_t bom = startsWith(text, "\xEF\xBB\xBF") ? 3 : 0;
  const SourceEncoding enc = classify(std::string_view(text).substr(bom));
  if (enc.kind == SourceEncoding::Unknown) return whole();
  if (enc.kind == SourceEncoding::SingleByte && !allAscii(std::string_view(text).substr(bom))) {
    text = toUtf8(std::string_view(text).substr(bom), enc.codepage);
  } else {
    if (enc.kind != SourceEncoding::SingleByte && firstInvalidUtf8(std::string_view(text).substr(bom)) != std::string_view::npos)
      return whole();
    text.erase(0, bom);
  }
  const std::optional<RootLayout> layout = layoutOf(text, std::max<std::size_t>(part_bytes, 1));
  if (!layout || layout->cuts.empty()) return whole();
  const std::string_view t = text;
  const std::string_view open = t.substr(layout->openBegin, layout->openEnd - layout->openBegin);
  const std::string close = "</" + std::string(layout->name) + ">";
  // Part k: the root's start tag (with the prolog, for the first), the
  // children between two cuts, the root's end tag (with what follows it, for
  // the last).
  auto partText = [&](std::size_t k, std::string& out) {
    const std::size_t from = k == 0 ? 0 : layout->cuts[k - 1];
    const bool lastPart = k == layout->cuts.size();
    const std::size_t to = lastPart ? t.size() : layout->cuts[k];
    out.clear();
    out.reserve((k == 0 ? 0 : open.size()) + (to - from) + (lastPart ? 0 : close.size()));
    if (k > 0) out.append(open);
    out.append(t.substr(from, to - from));
    if (!lastPart) out.append(close);
  };
  const unsigned options = pugi::parse_default;
  // Every part parses before any is handed out; a fault is then reported
  // with its place in the file by a whole parse. Whether a text parses does
  // not depend on resolving its references, line ends and attribute blanks,
  // so the check leaves them as they are. One buffer serves every part, the
  // checks' and the parts handed out: a part's tree is gone before the next
  // part is copied in.
  text_ = std::make_unique<std::string>();
  for (std::size_t k = 0; k <= layout->cuts.size(); ++k) {
    partText(k, *text_);
    if (!doc_->load_buffer_inplace(text_->data(), text_->size(), pugi::parse_minimal, pugi::encoding_utf8)) {
      doc_->reset();
      text_.reset();
      return load(native_path);
    }
  }
  doc_->reset();
  for (std::size_t k = 0; k <= layout->cuts.size(); ++k) {
    partText(k, *text_);
    doc_->load_buffer_inplace(text_->data(), text_->size(), options, pugi::encoding_utf8);
    part(root());
  }
  doc_->reset();
  text_.reset();
  XmlParseResult r;
  r.completed = true;
  return r;
}

XmlParseResult XmlDocument::loadBytes(std::string_view bytes, const std::string& source) {
  std::optional<std::size_t> fault;
  XmlParseResult r = parseBytes(std::string(bytes), source, fault);
  if (fault) locateFault(bytes, *fault, r);
  return r;
}

XmlParseResult XmlDocument::parseBytes(std::string&& bytes, const std::string& source,
                                       std::optional<std::size_t>& fault_in_text) {
  doc_->reset();
  text_.reset();
  const unsigned options = pugi::parse_default;

  if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
    // UTF-16 with a byte-order mark: the parser decodes it into a buffer of
    // its own; positions are then reported as the parser counts them.
    pugi::xml_parse_result pr = doc_->load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    XmlParseResult r;
    r.status = mapStatus(pr.status);
    r.completed = r.ok();
    if (!r.ok()) {
      r.offset = static_cast<std::size_t>(pr.offset);
      r.message = source + ": " + pr.description();
    }
    return r;
  }

  const std::size_t bom = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  std::string_view body = std::string_view(bytes).substr(bom);
  SourceEncoding enc = classify(body);
  if (enc.kind == SourceEncoding::Unknown) {
    return failure(XmlStatus::UnknownEncoding, source, "unsupported encoding \"" + enc.declared + "\"");
  }

  std::size_t skip = bom;
  if (enc.kind == SourceEncoding::SingleByte && !allAscii(body)) {
    std::string utf8 = toUtf8(body, enc.codepage);
    bytes = std::string();  // the file's own bytes are not needed past here
    text_ = std::make_unique<std::string>(std::move(utf8));
    skip = 0;
  } else {
    if (enc.kind != SourceEncoding::SingleByte) {
      std::size_t bad = firstInvalidUtf8(body);
      if (bad != std::string_view::npos) {
        XmlParseResult r = failure(XmlStatus::InvalidEncoding, source, "byte that is not valid UTF-8");
        r.offset = bom + bad;
        locate(body, bad, r);
        describeAt(r);
        return r;
      }
    }
    // UTF-8 (ASCII is UTF-8 in every code page) is parsed where it lies.
    text_ = std::make_unique<std::string>(std::move(bytes));
  }

  pugi::xml_parse_result pr =
      doc_->load_buffer_inplace(text_->data() + skip, text_->size() - skip, options, pugi::encoding_utf8);
  XmlParseResult r;
  r.status = mapStatus(pr.status);
  r.completed = r.ok();
  if (!r.ok()) {
    fault_in_text = static_cast<std::size_t>(pr.offset);
    r.message = source + ": " + pr.description();
  }
  return r;
}

XmlNode XmlDocument::document() const { return XmlNode(doc_->internal_object()); }
XmlNode XmlDocument::root() const { return XmlNode(doc_->document_element().internal_object()); }

std::vector<XmlNode> XmlDocument::rootChildren(std::string_view name, NameMatch match) const {
  return root().childElements(name, match);
}

XmlNode XmlDocument::createRoot(std::string_view name) {
  doc_->reset();
  return document().appendElement(name);
}

std::string XmlDocument::saveToBytes(std::optional<CodePage> encoding, bool indent) const {
  std::string body;
  StringWriter writer(body);
  unsigned flags = pugi::format_no_declaration | (indent ? pugi::format_indent : pugi::format_raw);
  doc_->save(writer, "  ", flags, pugi::encoding_utf8);
  std::string name = encoding ? std::string(codePageName(*encoding)) : "UTF-8";
  std::string out = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>";
  out += indent ? "\n" : "";
  out += encoding ? encodeForXml(body, *encoding) : body;
  return out;
}

void XmlDocument::save(const std::string& native_path, std::optional<CodePage> encoding, bool indent) const {
  std::string bytes = saveToBytes(encoding, indent);
  writeWholeFileAtomic(native_path, bytes.data(), bytes.size());
}

}  // namespace kova::platform
