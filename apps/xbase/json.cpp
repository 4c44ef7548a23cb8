/*
 * Turns one line of JSON into an ordered list of names and values, and converts bytes to and from
 * base64. The parser reports each token to a collector, which holds a name until its value arrives
 * and then stores the pair. A callback that returns false stops the parse, and the reason it left
 * behind becomes the text of the exception. The base64 functions share only the alphabet table and
 * keep no state between calls.
 */
#include "json.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"

namespace kova::xbase_tool {

namespace {

// Collects one flat object from the parser's events. Numbers keep the text
// they were written with where the parser hands it over (fractions and
// exponents); integers come back as 64-bit values, whose decimal text is the
// same number.
class FlatObject : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  // Moves the list out, so it is called once, after a successful parse.
  JsonObject take() { return std::move(out_); }
  const std::string& error() const { return error_; }

  bool null() override { return scalar(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Bool;
    j.boolean = v;
    return scalar(std::move(j));
  }
  bool number_integer(json::number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) override { return number(std::to_string(v)); }
  // The double is ignored in favour of the written text: 12.10 stays "12.10" and picks up no
  // binary rounding on its way to the table.
  bool number_float(json::number_float_t, const json::string_t& text) override { return number(text); }
  bool string(json::string_t& v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::String;
    j.text = std::move(v);
    return scalar(std::move(j));
  }
  bool binary(json::binary_t&) override { return refuse("expected a value"); }
  // Only the outermost brace finds the depth at 0 and is accepted; a second one is a nested object
  // and ends the parse.
  bool start_object(std::size_t) override {
    if (depth_++ == 0) return true;
    return refuse("expected a value (objects and arrays are not field values)");
  }
  bool key(json::string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    return refuse(depth_ ? "expected a value (objects and arrays are not field values)" : "expected '{'");
  }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
    std::string why = e.what();
    // Keeps the useful part and turns it round: "column 4: syntax error" becomes "syntax error at
    // column 4". If a marker is not found, the text is used as it stands.
    const auto at = why.find("column ");
    error_ = at == std::string::npos ? why : why.substr(at);
    if (const auto colon = error_.find(": "); colon != std::string::npos)
      error_ = error_.substr(colon + 2) + " at " + error_.substr(0, colon);
    return false;
  }

 private:
  bool number(std::string text) {
    JsonValue j;
    j.kind = JsonValue::Kind::Number;
    j.text = std::move(text);
    return scalar(std::move(j));
  }
  bool scalar(JsonValue v) {
    // A bare value such as 42 on a line has no enclosing object, and so no name to store it under.
    if (depth_ == 0) return refuse("expected '{'");
    // Appends without looking for an earlier member, so a repeated name yields two entries in
    // their written order.
    out_.emplace_back(std::move(key_), std::move(v));
    return true;
  }
  bool refuse(const char* why) {
    error_ = why;
    return false;
  }

  JsonObject out_;
  std::string key_, error_;
  int depth_ = 0;
};

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

JsonObject parseJsonObject(std::string_view line) {
  FlatObject sax;
  if (!nlohmann::json::sax_parse(line, &sax, nlohmann::json::input_format_t::json, true)) {
    throw std::invalid_argument(sax.error().empty() ? std::string("not a JSON object") : sax.error());
  }
  return sax.take();
}

std::string jsonString(std::string_view s) { return platform::jsonQuoted(s); }

std::string base64Encode(std::string_view b) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round to a huge number for inputs under
  // two bytes.
  for (; i + 2 < b.size(); i += 3) {
    std::uint32_t v = (static_cast<std::uint8_t>(b[i]) << 16) | (static_cast<std::uint8_t>(b[i + 1]) << 8) |
                      static_cast<std::uint8_t>(b[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
  }
  // One or two bytes are left. One byte 'M' (0x4D) gives the values 19 and 16 and so "TQ=="; with
  // two bytes the third character carries data and only one '=' is added.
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
    // Once a '=' has been seen, no further data may follow. Line breaks and blanks are refused as
    // well, as they are not in the alphabet.
    if (!p || pad) throw std::invalid_argument("not base64");
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kB64);
    bits += 6;
    // After each character 0, 2, 4 or 6 bits wait for the next. For "TQ==", T leaves 6 and Q makes
    // 12; the top 8 give 'M' and 4 remain. Older bits shift out of the unsigned accumulator
    // harmlessly, as only the low ones are read.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The length includes the padding, so unpadded text such as "TQ" is refused. Empty text passes
  // and gives an empty result.
  if ((t.size() % 4) != 0 || pad > 2) throw std::invalid_argument("not base64");
  return out;
}

}  // namespace kova::xbase_tool
