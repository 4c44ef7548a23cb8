/*
 * Turns an uploaded transaction file into one verdict per transmission, and then into the document
 * that answers it. The inspection parses the bytes, flattens each child of the root into a Record,
 * groups the records by their archivo value, judges every group and collects the keys of the
 * sequence rows; buildResponse then walks that result. A refusal concerns the whole file and drops
 * what was gathered, while an "R" concerns one transmission and leaves the others alone. Element
 * and field names are lowered on reading, and the later steps compare against lower-case names
 * only.
 */
#include "apps/kova-central/server/voucher_check.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "kova/exchange/exchange_values.h"
#include "platform/codepage.h"
#include "platform/web/voucher_protocol.h"
#include "platform/xml.h"

namespace kova::central {

namespace {

using platform::XmlNode;

// The cast to unsigned char matters: tolower is undefined for negative values, which accented
// bytes are where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Takes the first field of that name. A missing field and a blank one both give "", so callers
// cannot tell them apart.
std::string field(const Record& r, std::string_view name) {
  for (const auto& [n, v] : r.fields)
    if (n == name) return trim(v);
  return {};
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty reads as 0 on every side, so it is taken as one.
bool plainDecimal(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() == '-') s.remove_prefix(1);
  // Both sides of the point need digits: "-12.50" leaves "12" and "50" and passes, "5." and ".5"
  // fail on the empty side, and "1.2.3" fails because "2.3" is not all digits.
  const auto dot = s.find('.');
  if (dot == std::string_view::npos) return allDigits(s);
  return allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

bool dateText(const std::string& s) {
  if (s.empty()) return true;
  // The length test must come first, as it keeps s[2] and s[5] in range. A text of the right
  // shape, such as "31/02/2007", is left for readDate to decide.
  if (s.size() < 10 || s[2] != '/' || s[5] != '/') return false;
  return !exchange::readDate(s).empty();
}

// The outgoing aliases of the unit's writer, read back under the table's own record name.
std::string incomingElement(const std::string& element) {
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"c_proveedor_ps", "c_persona"},
      {"c_cci_persona", "c_persona_cci_ejec"},
      {"c_maestro_personal", "c_planilla"},
      {"c_maestro_personal_referenci", "c_planilla_referencia"},
      {"c_control_version", "c_sys_cont"}};
  const auto it = kAliases.find(element);
  return it == kAliases.end() ? element : it->second;
}

bool nameText(std::string_view s) {
  return !s.empty() && s.size() <= 60 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool identifier(std::string_view s) {
  return !s.empty() && s.size() <= 60 && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// The checks run in the order of their codes and each leaves at its first hit, so one reason is
// kept even when several apply. With "A" the reason stays empty, which buildResponse writes as
// "0000".
void judge(Transmission& t) {
  auto reject = [&](const char* code, std::string text) {
    t.verdict = "R";
    t.reason = code;
    t.reasonText = std::move(text);
  };
  t.verdict = "A";
  const bool header = std::any_of(t.records.begin(), t.records.end(), [](const Record& r) { return r.element == "c_expediente"; });
  const bool sequence = std::any_of(t.records.begin(), t.records.end(), [](const Record& r) { return r.element == "c_expediente_secuencia"; });
  if (!header || !sequence) return reject("R001", "no voucher header or no sequence row");
  for (const Record& r : t.records) {
    const std::string year = field(r, "ano_eje");
    if (year.empty()) continue;
    if (year.size() != 4 || !allDigits(year)) return reject("R002", r.element + ": the year " + year + " is not four digits");
    // The first year found becomes the transmission's year and later records are measured against
    // it: 2007 followed by 2008 is rejected and leaves 2007 in place.
    if (t.year.empty()) t.year = year;
    if (year != t.year) return reject("R002", r.element + ": the year " + year + " differs from " + t.year);
  }
  for (const Record& r : t.records) {
    if (r.element != "c_expediente_secuencia") continue;
    for (const char* k : {"expediente", "ciclo", "fase", "secuencia", "correlativo"})
      if (!nameText(field(r, k))) return reject("R003", std::string("a sequence row's ") + k + " is empty or not letters and digits");
  }
  for (const Record& r : t.records)
    for (const auto& [n, v] : r.fields)
      if (n.starts_with("monto") && !plainDecimal(trim(v))) return reject("R004", r.element + "." + n + " is not a number");
  for (const Record& r : t.records)
    for (const auto& [n, v] : r.fields)
      if (n.starts_with("fecha") && !dateText(trim(v))) return reject("R005", r.element + "." + n + " is not a date");
}

}  // namespace

Inspection inspectTransactionFile(std::string_view bytes, const std::string& unit) {
  Inspection out;
  // Can be called at any point of the reading: groups and keys collected so far are cleared, so a
  // refused inspection carries only its status and error.
  auto refuse = [&](int status, std::string why) {
    out.status = status;
    out.error = std::move(why);
    out.transmissions.clear();
    out.keys.clear();
    return out;
  };
  platform::XmlDocument doc;
  const platform::XmlParseResult parsed = doc.loadBytes(bytes, "upload");
  if (!parsed.ok() || !parsed.completed) return refuse(400, "not a complete XML document");
  if (doc.root().name() != "ZEBDataSet") return refuse(400, "not a transaction file (the root is not ZEBDataSet)");
  std::map<std::string, std::size_t> byName;
  for (const XmlNode& node : doc.root().childElements()) {
    const std::string element = node.name();
    Record r{lower(element), {}};
    const auto attributes = node.attributes();
    if (!attributes.empty()) {
      for (const auto& a : attributes) r.fields.emplace_back(lower(a.name), a.value);
    } else {
      for (const XmlNode& f : node.childElements()) r.fields.emplace_back(lower(f.name()), f.text());
    }
    // Tested before the control elements are skipped, so a control_xml that names another unit
    // also refuses the file. The cut to 12 characters bounds how much uploaded text enters the
    // message.
    const std::string sec = field(r, "sec_ejec");
    if (!sec.empty() && sec != unit) return refuse(403, element + " holds records of unit " + sec.substr(0, 12));
    // Skipped ahead of the next two checks, which would refuse these elements for lacking the c_
    // prefix.
    if (r.element == "control_xml" || r.element == "control_transaccion" || r.element == "observacion_transaccion") continue;
    if (!r.element.starts_with("c_") || !identifier(r.element.substr(2)))
      return refuse(400, "unknown element " + element.substr(0, 60));
    const std::string name = field(r, "archivo");
    if (!nameText(name)) return refuse(400, element + ": a record without a valid transmission name (archivo)");
    // The map holds an index, not a pointer, because push_back may move the transmissions. The
    // size before the push is the index the new entry gets: 0 for the first name, 1 for the
    // second.
    auto [it, fresh] = byName.try_emplace(name, out.transmissions.size());
    if (fresh) out.transmissions.push_back(Transmission{name, {}, {}, {}, {}, {}});
    out.transmissions[it->second].records.push_back(std::move(r));
  }
  for (Transmission& t : out.transmissions) {
    judge(t);
    for (const Record& r : t.records) {
      if (r.element != "c_expediente_secuencia") continue;
      std::string key;
      // The order of the parts makes the key: 2007, 000123, 0000000042, G, C, 0001, 0001 give
      // 20070001230000000042GC00010001. Keys of rejected transmissions are collected too, so that
      // an "R" can be asked for.
      for (const char* k : {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia", "correlativo"}) key += field(r, k);
      const auto canonical = platform::voucher::canonicalKey(key);
      if (canonical && std::find(out.keys.begin(), out.keys.end(), *canonical) == out.keys.end())
        out.keys.push_back(*canonical);
    }
  }
  if (out.keys.empty()) return refuse(400, "no voucher sequence row with a usable key: nothing to answer");
  return out;
}

std::string buildResponse(const Inspection& in, const std::string& unit, const std::string& file_name,
                          const std::string& date, const std::string& time) {
  platform::XmlDocument doc;
  XmlNode root = doc.createRoot("NewDataSet");
  // An empty value still produces its element, only without text, so a blank field stays visible
  // in the response.
  auto put = [](XmlNode& record, const std::string& name, const std::string& value) {
    XmlNode f = record.appendElement(name);
    if (!value.empty()) f.appendText(value);
  };
  for (const Transmission& t : in.transmissions) {
    XmlNode c = root.appendElement("c_control_transmision");
    put(c, "ano_eje", t.year);
    put(c, "sec_ejec", unit);
    put(c, "archivo", t.name);
    // The environment sits where the unit's transmission names put it.
    put(c, "ambiente", t.name.size() >= 13 ? t.name.substr(11, 2) : std::string());
    // In KVGTO0001230120070620180509V0500000000001 this takes KV, the next three characters are
    // GTO, and offset 11 holds 01. The length tests on the other two keep substr from throwing on
    // a short name.
    put(c, "modulo", t.name.substr(0, 2));
    put(c, "submodulo", t.name.size() >= 5 ? t.name.substr(2, 3) : std::string());
    put(c, "fecha", date);
    put(c, "hora", time);
    put(c, "estado_envio", "0");
    put(c, "arc_envio", file_name);
    std::string area;
    for (const Record& r : t.records)
      if (area.empty()) area = field(r, "sec_area");
    put(c, "sec_area", area);
  }
  for (const Transmission& t : in.transmissions) {
    for (const Record& r : t.records) {
      XmlNode rec = root.appendElement(incomingElement(r.element));
      const bool sequence = r.element == "c_expediente_secuencia";
      bool state = false, message = false;
      // The verdict replaces the sent value at its own place, so the field order is kept; the two
      // flags tell which fields were absent and have to be added after the loop.
      for (const auto& [n, v] : r.fields) {
        if (n == "estado_envio") {
          put(rec, n, t.verdict);
          state = true;
        } else if (n == "cod_mensa" && sequence) {
          put(rec, n, t.reason.empty() ? "0000" : t.reason);
          message = true;
        } else {
          put(rec, n, v);
        }
      }
      if (!state) put(rec, "estado_envio", t.verdict);
      if (sequence && !message) put(rec, "cod_mensa", t.reason.empty() ? "0000" : t.reason);
    }
  }
  return doc.saveToBytes(platform::CodePage::Iso8859_1, true);
}

}  // namespace kova::central
