#include "json.h"

#include <cstdint>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/json_text.h"

namespace kova::xbase_tool {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  JsonObject object() {
    JsonObject out;
    ws();
    expect('{');
    ws();
    if (peek() == '}') {
      ++i_;
      end();
      return out;
    }
    for (;;) {
      ws();
      std::string key = string();
      ws();
      expect(':');
      ws();
      out.emplace_back(std::move(key), value());
      ws();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      expect('}');
      end();
      return out;
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument(why + " at column " + std::to_string(i_ + 1));
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++i_;
  }
  void end() {
    ws();
    if (i_ != s_.size()) fail("unexpected text after the object");
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          platform::appendUtf8(out, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
  }
  JsonValue value() {
    JsonValue v;
    char c = peek();
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = string();
    } else if (word("null")) {
      v.kind = JsonValue::Kind::Null;
    } else if (word("true")) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
    } else if (word("false")) {
      v.kind = JsonValue::Kind::Bool;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i_;
      if (peek() == '-') ++i_;
      while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' ||
                                s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
        ++i_;
      v.kind = JsonValue::Kind::Number;
      v.text = std::string(s_.substr(start, i_ - start));
    } else {
      fail("expected a value (objects and arrays are not field values)");
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

JsonObject parseJsonObject(std::string_view line) { return Parser(line).object(); }

std::string jsonString(std::string_view s) { return platform::jsonQuoted(s); }

std::string base64Encode(std::string_view b) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    std::uint32_t v = (static_cast<std::uint8_t>(b[i]) << 16) | (static_cast<std::uint8_t>(b[i + 1]) << 8) |
                      static_cast<std::uint8_t>(b[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
  }
  if (i < b.size()) {
    std::uint32_t v = static_cast<std::uint8_t>(b[i]) << 16;
    if (i + 1 < b.size()) v |= static_cast<std::uint8_t>(b[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < b.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view t) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : t) {
    if (c == '=') {
      ++pad;
      continue;
    }
    const char* p = c ? std::char_traits<char>::find(kB64, 64, c) : nullptr;
    if (!p || pad) throw std::invalid_argument("not base64");
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if ((t.size() % 4) != 0 || pad > 2) throw std::invalid_argument("not base64");
  return out;
}

}  // namespace kova::xbase_tool
