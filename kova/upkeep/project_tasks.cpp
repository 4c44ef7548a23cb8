// Project, goal and modification-note tasks. Set-wide changes are one pass
// over their table (a row is written once, after every rule of the pass
// has seen it); rows of other tables are reached through their tags.
// Amounts and quantities move as exact decimals.
#include "kova/upkeep/project_tasks.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/upkeep/upkeep_table.h"
#include "xbase/decimal.h"
#include "xbase/value.h"

namespace kova::upkeep {

namespace {

using Rec = xbase::RecordBuffer;
using Kind = xbase::Value::Kind;

std::string text(UpkeepTable& t, const Rec& rec, std::string_view field) { return t.text(rec, field); }
bool is(UpkeepTable& t, const Rec& rec, std::string_view field, std::string_view value) {
  return textEquals(t.text(rec, field), value);
}
bool blank(UpkeepTable& t, const Rec& rec, std::string_view field) { return isBlank(t.text(rec, field)); }

// The values of the named fields of a row, as a lookup key.
FieldTexts keyOf(UpkeepTable& t, const Rec& rec, std::initializer_list<const char*> fields) {
  // The parts keep the order of the field list and carry the field names of the row's own table,
  // so a key built from one table can search another when both use the same names. Numbers and
  // dates enter as their text form.
  FieldTexts out;
  for (const char* f : fields) out.emplace_back(f, t.text(rec, f));
  return out;
}

// A text cut or blank-filled to a width: a key part no field names.
std::string padded(std::string text, std::size_t width) {
  // A short text gains trailing blanks and a long one is cut, so the part that follows in a joined
  // key starts at a fixed position: "12" at width 6 becomes "12" and four blanks.
  text.resize(width, ' ');
  return text;
}

// A set of values by field name, built from rows and set one by one, that
// fills the fields of the same name of another row ("copying by name").
class Values {
 public:
  // Every field of the row overlays the value of the same name.
  void take(UpkeepTable& t, const Rec& rec) {
    // Values are stored under the names as fieldNames() gives them, while set() and get() look
    // under the upper-case form, so the two meet as long as fieldNames() delivers upper-case
    // names. Calling take() for a second row keeps the values that row has no field for and
    // replaces the others, which makes the order of take() and set() calls significant.
    const auto& names = t.fieldNames();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      // System fields belong to the table's own bookkeeping, so they are neither collected here
      // nor filled in copyInto().
      if (t.table().field(i).system) continue;
      v_[names[static_cast<std::size_t>(i)]] = {t.table().getValue(rec, i), t.text(rec, i)};
    }
  }
  // The typed value becomes null, also where a row had supplied one, so assign() goes by the new
  // text and cannot pick up the stale typed value.
  void set(std::string_view name, std::string value) { v_[upper(name)] = {xbase::Value::null(), std::move(value)}; }
  // A name that was not stored gives an empty text, the same answer as a stored empty one.
  std::string get(std::string_view name) const {
    const auto it = v_.find(upper(name));
    return it == v_.end() ? std::string() : it->second.text;
  }
  // Every field of the target with a namesake takes its value; the others
  // keep theirs.
  void copyInto(UpkeepTable& t, Rec& rec) const {
    const auto& names = t.fieldNames();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      const xbase::FieldDef& def = t.table().field(i);
      if (def.system) continue;
      const auto it = v_.find(names[static_cast<std::size_t>(i)]);
      if (it != v_.end()) assign(t, rec, i, def, it->second);
    }
  }

 private:
  struct Held {
    xbase::Value value;  // as read; null for a value set by text
    std::string text;    // UTF-8 text, numbers as decimals
  };

  static std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }

  // Picks the typed route when the held kind suits the target field, so decimals and dates cross
  // without a detour through text. A kind that does not suit it breaks out of the switch and is
  // written from its text instead. A value from set() is null and takes that text route for each
  // type except DateTime, whose case returns and leaves the field as it was.
  static void assign(UpkeepTable& t, Rec& rec, int i, const xbase::FieldDef& def, const Held& h) {
    const Kind k = h.value.kind();
    const bool numeric = k == Kind::Number || k == Kind::Double || k == Kind::Integer;
    switch (def.type) {
      case xbase::FieldType::Numeric:
      case xbase::FieldType::Float:
      case xbase::FieldType::Currency:
      case xbase::FieldType::Double:
        if (numeric) return t.table().setValue(rec, i, xbase::Value::number(h.value.asDecimal()));
        break;
      case xbase::FieldType::Integer:
        if (numeric) return t.table().setValue(rec, i, xbase::Value::integer(h.value.asInteger()));
        break;
      case xbase::FieldType::Date:
        if (k == Kind::Date || k == Kind::DateTime) return t.table().setValue(rec, i, xbase::Value::date(h.value.asDate()));
        break;
      case xbase::FieldType::DateTime:
        if (k == Kind::Date || k == Kind::DateTime)
          return t.table().setValue(rec, i, xbase::Value::dateTime(h.value.asDateTime()));
        return;  // no text form to read one from
      case xbase::FieldType::Logical:
        if (k == Kind::Logical) return t.table().setValue(rec, i, h.value);
        break;
      default:
        break;
    }
    t.put(rec, t.fieldNames()[static_cast<std::size_t>(i)], h.text);
  }

  std::map<std::string, Held> v_;
};

// Rows of one table written once each, after every rule of a step saw them:
// the rules read the pending state, and a row whose end state equals what
// it held is not written at all.
class Pending {
 public:
  explicit Pending(UpkeepTable& t) : t_(t) {}
  // Reads the row on its first request and afterwards hands back the same buffer, so a later rule
  // sees what an earlier one changed. The map keeps its elements in place, so a returned reference
  // stays valid while other rows are added, up to the write() that clears them.
  Rec& at(std::uint32_t recno) {
    auto it = rows_.find(recno);
    if (it == rows_.end()) it = rows_.emplace(recno, t_.read(recno)).first;
    return it->second;
  }
  // Rows go out in ascending record number, whatever order the rules touched them in. Clearing the
  // map ends the life of each reference that at() returned.
  void write() {
    for (auto& [recno, rec] : rows_) t_.update(recno, rec);
    rows_.clear();
  }

 private:
  UpkeepTable& t_;
  std::map<std::uint32_t, Rec> rows_;
};

// --- UPD_JUSTIFICACION ---------------------------------------------------

void updJustificacion(TaskRun& run) {
  UpkeepTable& just = run.table("Justificacion");
  UpkeepTable& proy = run.table("Proyecto_Detalle");
  UpkeepTable& det = run.table("Justificacion_Detalle");
  run.step("Justificacion", [&] {
    // The first step makes sure that each distinct justification named in the details has a
    // header. The set filters repeats while the vector keeps the order of first appearance, so
    // three details of the same justification lead to one ensure() call.
    std::vector<FieldTexts> keys;
    std::set<FieldTexts> seen;
    for (std::uint32_t r : det.select([](const Rec&) { return true; })) {
      FieldTexts k = keyOf(det, det.read(r), {"sec_ejec", "proyecto", "justificacion"});
      if (seen.insert(k).second) keys.push_back(std::move(k));
    }
    for (const FieldTexts& k : keys) just.ensure("Justifica", k);
  });
  run.step("Justificacion_Detalle", [&] {
    const int nac = det.requireField("monto_nacional"), ext = det.requireField("monto_extranjero"),
              cambio = det.requireField("tipo_cambio");
    const int p_nac = proy.requireField("monto_nacional"), p_ext = proy.requireField("monto_extranjero"),
              p_cambio = proy.requireField("tipo_cambio");
    // The tables are joined from the Proyecto_Detalle side. Details without a counterpart there
    // keep their amounts, and where two project rows reach the same detail, the one selected later
    // decides.
    Pending pending(det);
    for (std::uint32_t r : proy.select([](const Rec&) { return true; })) {
      const Rec row = proy.read(r);
      const auto hit = det.find("sec_det", keyOf(proy, row,
                                                 {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia",
                                                  "correlativo", "secuencia_det"}));
      if (!hit) continue;
      Rec& d = pending.at(*hit);
      // The three fields are copied as typed values, not as text, so amounts and exchange rate
      // keep their exact digits.
      det.table().setValue(d, nac, proy.table().getValue(row, p_nac));
      det.table().setValue(d, ext, proy.table().getValue(row, p_ext));
      det.table().setValue(d, cambio, proy.table().getValue(row, p_cambio));
    }
    pending.write();
  });
}

// --- UPD_PROYECTO --------------------------------------------------------

void updProyecto(TaskRun& run) {
  UpkeepTable& seq = run.table("Expediente_Secuencia");
  UpkeepTable& doc = run.table("Expediente_Documento");
  UpkeepTable& det = run.table("Proyecto_Detalle");
  const int fecha_doc = det.requireField("fecha_doc"), entrega = det.requireField("fecha_entrega"),
            entrega_kova = det.requireField("fecha_entrega_kova");
  const int s_fecha = seq.requireField("fecha_doc"), d_entrega = doc.requireField("fecha_entrega");
  // Fills gaps in the project details from the expediente tables. Both lookups share one key of
  // seven fields, without the detail number, so all details of one sequence get the same dates.
  det.updateEach([&](Rec& rec) {
    const FieldTexts key =
        keyOf(det, rec, {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia", "correlativo"});
    if (isBlank(det.text(rec, fecha_doc)))
      if (const auto s = seq.find("", key)) det.table().setValue(rec, fecha_doc, seq.table().getValue(seq.read(*s), s_fecha));
    // One blank date of the pair is enough to set both from the document, so a date already
    // present in the other field is replaced too. With no matching document both stay as they are.
    if (isBlank(det.text(rec, entrega)) || isBlank(det.text(rec, entrega_kova)))
      if (const auto d = doc.find("exp_sec", key)) {
        const xbase::Value when = doc.table().getValue(doc.read(*d), d_entrega);
        det.table().setValue(rec, entrega, when);
        det.table().setValue(rec, entrega_kova, when);
      }
  });
}

// --- UPD_NOTA_MODIFICATORIA ----------------------------------------------

struct NoteTables {
  UpkeepTable& doc;     // Nota_Modificatoria_Doc
  UpkeepTable& docsec;  // Nota_Modificatoria_Doc_Sec
  UpkeepTable& sec;     // Nota_Modificatoria_Sec
  UpkeepTable& cab;     // Nota_Modificatoria_Cab
  std::string unit2;    // gcsec_ejec2, the second unit code of every note key

  // The document of a document row, by its own unit.
  std::optional<std::uint32_t> documentOf(const Rec& row) {
    // The key is built from the Doc_Sec row but searched in Nota_Modificatoria_Doc. It uses
    // sec_ejec, the document's unit, whereas the note itself is reached through sec_ejec2 in
    // latestDocuments() and missingDocuments().
    return doc.find("mp_notadoc", keyOf(docsec, row, {"ano_eje", "sec_ejec", "sec_doc"}));
  }
  // A note (`secuencia` empty) or note sequence of a year and first unit code.
  std::string noteKey(UpkeepTable& t, const std::string& ano, const std::string& unit, const std::string& nota,
                      const std::string* secuencia) const {
    // The key is joined in the order year, first unit, second unit, note and, if asked for,
    // sequence. The second unit comes from the session and not from a row, so it is added by hand
    // at six characters; another width would shift the note number behind it and the lookup would
    // miss.
    std::string k = t.lookupKey({{"ano_eje", ano}, {"sec_ejec", unit}}) + padded(unit2, 6) +
                    t.lookupKey({{"sec_nota", nota}});
    if (secuencia) k += t.lookupKey({{"secuencia", *secuencia}});
    return k;
  }
};

// Chooses one document per note sequence and document kind for the session's year, and enters its
// number in the sequence if the field for that kind is still blank. It relies on the "rejected
// rows" step having run, because rows turned from R to A there count as candidates here.
void latestDocuments(Session& s, NoteTables& n) {
  const std::string year = s.globals.gcano_eje.get();
  struct Candidate {
    std::string sec_doc, doc_estado;
    bool candidate;
  };
  using Group = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
  std::map<Group, std::vector<Candidate>> groups;
  UpkeepTable& ds = n.docsec;
  const int ano = ds.requireField("ano_eje");
  for (std::uint32_t r : ds.select([&](const Rec& rec) { return textEquals(ds.text(rec, ano), year); })) {
    const Rec row = ds.read(r);
    const auto d = n.documentOf(row);
    // Rows whose document is missing drop out, since the kind in the group key and the state used
    // for the choice come from the document. missingDocuments() deals with them in the next step.
    if (!d) continue;
    const Rec document = n.doc.read(*d);
    const Group g{text(ds, row, "ano_eje"),  text(ds, row, "sec_ejec"),  text(ds, row, "sec_ejec2"),
                  text(ds, row, "sec_nota"), text(ds, row, "secuencia"), text(n.doc, document, "ind_doc")};
    // The state kept for the choice is the document's, while the candidate mark comes from the
    // Doc_Sec row: it must be active (A) and current (S). The two states can differ.
    groups[g].push_back({text(ds, row, "sec_doc"), text(n.doc, document, "estado"),
                         is(ds, row, "estado", "A") && is(ds, row, "actual", "S")});
  }
  Pending pending(n.sec);
  const int sec_doc = n.sec.requireField("sec_doc"), sec_doc_r = n.sec.requireField("sec_doc_r");
  for (auto& [g, rows] : groups) {
    std::vector<Candidate> c;
    for (const Candidate& row : rows)
      if (row.candidate) c.push_back(row);
    if (c.empty()) continue;
    // Greatest document number first. The numbers are compared as text, which matches numeric
    // order as long as they are filled to the same width.
    std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.sec_doc > b.sec_doc; });
    const Candidate* chosen = &c.front();
    // A rejected newest document gives way to the next newest one in state A or V. With 0009 in R,
    // 0007 in V and 0005 in A, the choice moves from 0009 to 0007. If no candidate is in A or V,
    // the rejected one remains chosen.
    if (textEquals(chosen->doc_estado, "R"))
      for (const Candidate& later : c)
        if (textEquals(later.doc_estado, "A") || textEquals(later.doc_estado, "V")) {
          chosen = &later;
          break;
        }
    const auto& [g_ano, g_unit, g_unit2, g_nota, g_secuencia, g_kind] = g;
    s.ui().showStatus("Procesando.... " + g_unit2 + " - " + g_nota + "-" + g_secuencia);
    // The note's first unit code is the row's sec_ejec2, because sec_ejec there names the unit of
    // the document.
    const auto hit = n.sec.findKey("mp_notasec", n.noteKey(n.sec, g_ano, g_unit2, g_nota, &g_secuencia));
    if (!hit) {
      s.ui().showStatus("No encontro nota ===> " + g_unit2 + " - " + g_nota + " - " + g_secuencia);
      continue;
    }
    // Kind 1 and kind 2 of one sequence are separate groups that can reach the same record. Going
    // through the pending row lets both land in a single write, and the blank tests below see what
    // the other group has set.
    Rec& rec = pending.at(*hit);
    if (textEquals(g_kind, "1") && isBlank(n.sec.text(rec, sec_doc))) n.sec.put(rec, "sec_doc", chosen->sec_doc);
    if (textEquals(g_kind, "2") && isBlank(n.sec.text(rec, sec_doc_r))) n.sec.put(rec, "sec_doc_r", chosen->sec_doc);
  }
  pending.write();
}

// Creates a document for each Doc_Sec row that points to none, provided that its note has both a
// header and a sequence. Without these the row is passed over, so no document arises for a note
// that does not exist.
void missingDocuments(NoteTables& n) {
  UpkeepTable& ds = n.docsec;
  for (std::uint32_t r : ds.select([](const Rec&) { return true; })) {
    const Rec row = ds.read(r);
    // Tested anew for each row and not collected beforehand, because an earlier turn of this loop
    // may have appended the document that this row also names.
    if (n.documentOf(row)) continue;
    const std::string ano = text(ds, row, "ano_eje"), unit2 = text(ds, row, "sec_ejec2"),
                      nota = text(ds, row, "sec_nota"), secuencia = text(ds, row, "secuencia");
    if (!n.cab.findKey("mp_notacab", n.noteKey(n.cab, ano, unit2, nota, nullptr))) continue;
    if (!n.sec.findKey("mp_notasec", n.noteKey(n.sec, ano, unit2, nota, &secuencia))) continue;
    Rec rec = n.doc.blank();
    // The key fields come from the Doc_Sec row so that documentOf() finds the new document from
    // it. The hasField() test allows for a document table that lacks some of these fields.
    for (const char* f : {"ano_eje", "sec_ejec", "sec_doc", "sec_ejec2", "sec_nota", "secuencia"})
      if (n.doc.hasField(f)) n.doc.put(rec, f, text(ds, row, f));
    // Kind, sent mark and states stay blank, as in any new row.
    n.doc.put(rec, "observacion", "Creado por Proceso KOVA [Actualizar UE/PLIEGO]");
    n.doc.append(rec);
  }
}

// Fills document numbers still blank after latestDocuments(), this time starting from the
// sequences and without regard to year, row state or the current mark. Since missingDocuments()
// has already run, the documents it created can be reached; their blank kind means they match
// neither rule below.
void sequenceLinks(NoteTables& n) {
  UpkeepTable& sec = n.sec;
  const int sec_doc = sec.requireField("sec_doc"), sec_doc_r = sec.requireField("sec_doc_r");
  Pending pending(sec);
  for (std::uint32_t r : sec.select([](const Rec&) { return true; })) {
    Rec& rec = pending.at(r);
    // The sequence's sec_ejec is searched as sec_ejec2 in Doc_Sec, so the key is spelled out here
    // instead of coming from keyOf(), which would reuse the source field names.
    const std::string key = n.docsec.lookupKey({{"ano_eje", text(sec, rec, "ano_eje")},
                                                {"sec_ejec2", text(sec, rec, "sec_ejec")},
                                                {"sec_nota", text(sec, rec, "sec_nota")},
                                                {"secuencia", text(sec, rec, "secuencia")}});
    for (std::uint32_t dr : n.docsec.findAll("secuencia", key)) {
      const auto d = n.documentOf(n.docsec.read(dr));
      if (!d) continue;
      const Rec document = n.doc.read(*d);
      const std::string number = text(n.doc, document, "sec_doc");
      // The blank test reads the pending row, so the first document of a kind in tag order wins:
      // once it is entered, later ones find the field filled. Kind 1 goes to sec_doc and kind 2 to
      // sec_doc_r.
      if (is(n.doc, document, "ind_doc", "1") && isBlank(sec.text(rec, sec_doc))) sec.put(rec, "sec_doc", number);
      if (is(n.doc, document, "ind_doc", "2") && isBlank(sec.text(rec, sec_doc_r))) sec.put(rec, "sec_doc_r", number);
    }
  }
  pending.write();
}

// Brings the four states of a sequence into line. An A in estado_envio carries over to the other
// three; failing that, estado2 in A with estado_envio2 in T sets the rest to A. After the first
// rule estado_envio2 is A and no longer T, so the second cannot also apply to the same row.
void sequenceStates(NoteTables& n) {
  UpkeepTable& sec = n.sec;
  const int estado = sec.requireField("estado"), envio = sec.requireField("estado_envio"),
            estado2 = sec.requireField("estado2"), envio2 = sec.requireField("estado_envio2");
  sec.updateEach([&](Rec& rec) {
    if (textEquals(sec.text(rec, envio), "A"))
      for (int f : {estado, estado2, envio2}) sec.table().setString(rec, f, "A");
    if (textEquals(sec.text(rec, estado2), "A") && textEquals(sec.text(rec, envio2), "T"))
      for (int f : {estado, envio, envio2}) sec.table().setString(rec, f, "A");
  });
}

// Marks sent documents and passes the states of their Doc_Sec rows on to the note sequences.
// Changes to all three tables wait in memory until both passes are over, so the lookups made
// meanwhile work on tags that this step has not altered.
void documentStates(NoteTables& n) {
  UpkeepTable& doc = n.doc;
  const int envio = doc.requireField("estado_envio");
  // The results of these calls are not used. They serve as a check that the fields exist before
  // the passes begin, since the passes reach them by name.
  doc.requireField("enviado");
  doc.requireField("estado");
  doc.requireField("ind_doc");
  for (const char* f : {"estado", "estado_envio", "estado_envio2"}) n.sec.requireField(f);
  n.docsec.requireField("estado");
  Pending docs(doc), rows(n.docsec), seqs(n.sec);
  const std::vector<std::uint32_t> order = doc.findAll("mp_notadoc", "");
  // Documents in state R go first and those in state A second, so a sequence shared by both ends
  // with what the A pass wrote. Within one pass the later document in tag order decides.
  for (const char* pass : {"R", "A"})
    for (std::uint32_t r : order) {
      Rec& d = docs.at(r);
      // Blank, slash or P: the document was not sent, `enviado` stays.
      const std::string sent = doc.text(d, envio);
      // The search also succeeds for an empty text, at position 0, so an empty state counts as
      // blank. The mark is set before the state and kind tests below, so it reaches documents of
      // each kind; doing it again in the second pass changes nothing.
      if (std::string_view(" /P").find(sent) == std::string_view::npos) doc.put(d, "enviado", "S");
      if (!is(doc, d, "estado", pass) || !is(doc, d, "ind_doc", "1")) continue;
      for (std::uint32_t dr : n.docsec.findAll("mp_notados", n.docsec.lookupKey(keyOf(doc, d, {"ano_eje", "sec_ejec", "sec_doc"})))) {
        Rec& row = rows.at(dr);
        // A blank row state becomes A before it is read, so that a blank is not passed on to the
        // sequence. The value handed to the three sequence states is this row's state, not the
        // state of the document that selected it.
        if (blank(n.docsec, row, "estado")) n.docsec.put(row, "estado", "A");
        const std::string state = text(n.docsec, row, "estado"), secuencia = text(n.docsec, row, "secuencia");
        const std::string key = n.noteKey(n.sec, text(n.docsec, row, "ano_eje"), text(n.docsec, row, "sec_ejec"),
                                          text(n.docsec, row, "sec_nota"), &secuencia);
        for (std::uint32_t sr : n.sec.findAll("mp_notasec", key)) {
          Rec& s = seqs.at(sr);
          for (const char* f : {"estado", "estado_envio", "estado_envio2"}) n.sec.put(s, f, state);
        }
      }
    }
  docs.write();
  rows.write();
  seqs.write();
}

void updNotaModificatoria(TaskRun& run) {
  NoteTables n{run.table("Nota_Modificatoria_Doc"), run.table("Nota_Modificatoria_Doc_Sec"),
               run.table("Nota_Modificatoria_Sec"), run.table("Nota_Modificatoria_Cab"),
               run.session().globals.gcsec_ejec2.get()};
  // The order of the steps matters: R rows become A first so that they can be candidates,
  // documents are chosen and missing ones created before the sequences are linked, and the states
  // come last. Moving a step changes which rows the later ones find.
  run.step("rejected rows", [&] {
    const int estado = n.docsec.requireField("estado");
    n.docsec.updateEach([&](Rec& rec) {
      if (textEquals(n.docsec.text(rec, estado), "R")) n.docsec.table().setString(rec, estado, "A");
    });
  });
  run.step("latest documents", [&] { latestDocuments(run.session(), n); });
  run.step("missing documents", [&] { missingDocuments(n); });
  run.step("sequence documents", [&] { sequenceLinks(n); });
  run.step("sequence states", [&] { sequenceStates(n); });
  run.step("document states", [&] { documentStates(n); });
}

// --- UPD_META ------------------------------------------------------------

bool isNumericField(UpkeepTable& t, std::string_view name) {
  // A field that does not exist gives a negative index and counts as not numeric, so the caller
  // needs no separate test for its presence.
  const int f = t.field(name);
  if (f < 0) return false;
  switch (t.table().field(f).type) {
    case xbase::FieldType::Numeric:
    case xbase::FieldType::Float:
    case xbase::FieldType::Integer:
    case xbase::FieldType::Double:
    case xbase::FieldType::Currency:
      return true;
    default:
      return false;
  }
}

xbase::Decimal number(UpkeepTable& t, const Rec& rec, int f) {
  const xbase::Value v = t.table().getValue(rec, f);
  // A null field counts as zero, so the callers can compare and test the result without a null
  // check of their own.
  return v.isNull() ? xbase::Decimal(0, 0) : v.asDecimal();
}

void updMeta(TaskRun& run) {
  UpkeepTable& meta = run.table("Meta");
  UpkeepTable& mods = run.table("Meta_Modificacion");
  UpkeepTable& encargo = run.table("Meta_Encargo");
  run.step("Meta", [&] {
    // The initial quantity of each goal from its first positive former
    // quantity in tag order: found before the pass, so each goal row is
    // written once with every rule applied.
    std::map<std::uint32_t, xbase::Value> initial;
    // The tag order brings the changes of one goal together, so comparing with the previous goal
    // is enough to keep the first positive quantity. For former quantities 0, 100 and 80 the 0 is
    // skipped before the goal is remembered, 100 is stored, and 80 is passed over as the same
    // goal.
    const int old = mods.requireField("cantidad_old");
    std::optional<FieldTexts> previous;
    for (std::uint32_t r : mods.findAll("secuencia", "")) {
      const Rec rec = mods.read(r);
      if (number(mods, rec, old) <= xbase::Decimal(0, 0)) continue;
      FieldTexts goal = keyOf(mods, rec, {"ano_eje", "sec_ejec", "sec_func"});
      if (previous && *previous == goal) continue;
      previous = goal;
      if (const auto m = meta.find("meta", goal)) initial[*m] = mods.table().getValue(rec, old);
    }
    // Both rules on Meta depend on how the table is built: without a text field estado, or without
    // a numeric cantidad_inicial, the rule concerned is left out and its field index stays at -1,
    // which the same flag keeps from being used.
    const bool states = meta.hasTextField("estado");
    const bool quantities = isNumericField(meta, "cantidad_inicial");
    const int estado = states ? meta.field("estado") : -1;
    const int cantidad = quantities ? meta.requireField("cantidad") : -1;
    // A former quantity needs the field, numeric or not.
    const int inicial = quantities || !initial.empty() ? meta.requireField("cantidad_inicial") : -1;
    std::map<std::uint32_t, Rec> changed;
    meta.table().scan([&](std::uint32_t r, const Rec& rec) {
      if (rec.deleted()) return true;
      Rec copy = rec;
      // Rows in state U keep their state; the rest become A. The quantity rules below apply to
      // both.
      if (states && !textEquals(meta.text(copy, estado), "U")) meta.table().setString(copy, estado, "A");
      // Order matters: the current quantity is a fallback for a zero or null initial one, and a
      // former quantity found above replaces it afterwards. With cantidad 120, cantidad_inicial 0
      // and a first positive former quantity of 100, the field passes through 120 and ends at 100;
      // without a former quantity it ends at 120.
      if (quantities && number(meta, copy, inicial).isZero())
        meta.table().setValue(copy, inicial, meta.table().getValue(copy, cantidad));
      if (const auto it = initial.find(r); it != initial.end())
        meta.table().setValue(copy, inicial, xbase::Value::number(it->second.asDecimal()));
      // Changed rows are collected and written after the scan, so the table is not modified while
      // it is being walked. Comparing the raw bytes leaves out rows on which the rules had no
      // effect.
      if (copy.bytes() != rec.bytes()) changed.emplace(r, std::move(copy));
      return true;
    });
    for (auto& [r, rec] : changed) meta.update(r, rec);
  });
  run.step("Meta_Encargo", [&] {
    if (!encargo.hasTextField("estado")) return;
    const int estado = encargo.field("estado"), envio = encargo.requireField("estado_envio");
    encargo.updateEach([&](Rec& rec) {
      // Rows in state U keep both states; in the others estado and estado_envio are set to A
      // together.
      if (textEquals(encargo.text(rec, estado), "U")) return;
      encargo.table().setString(rec, estado, "A");
      encargo.table().setString(rec, envio, "A");
    });
  });
}

// --- UPD_TMP_META --------------------------------------------------------

void updTmpMeta(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& comp = run.table("Componente_Ejec");
  UpkeepTable& tmp = run.table("Tmp_Meta");
  UpkeepTable& meta = run.table("Meta");
  const std::string year = s.globals.gcano_eje.get(), unit = s.globals.gcsec_ejec.get();
  const int ano = meta.requireField("ano_eje"), sec = meta.requireField("sec_ejec");
  meta.requireField("unidad_medida");
  meta.requireField("unidad_med");
  meta.updateEach([&](Rec& rec) {
    // Goals of other years or units are left as they are. The rest of the body runs for each goal
    // of the session's unit, whereas copying to the other two tables is limited to those in state
    // A.
    if (!textEquals(meta.text(rec, ano), year) || !textEquals(meta.text(rec, sec), unit)) return;
    Values v;
    v.take(meta, rec);
    // Set after take(), so it replaces the goal's own estado_envio in the copies. Meta keeps its
    // value, because only unidad_medida is written back to the row at the end.
    v.set("estado_envio", text(meta, rec, "estado"));
    if (isBlank(v.get("unidad_medida"))) v.set("unidad_medida", text(meta, rec, "unidad_med"));
    if (is(meta, rec, "estado", "A")) {
      const FieldTexts goal = keyOf(meta, rec, {"ano_eje", "sec_ejec", "funcion", "programa", "sub_programa",
                                                "act_proy", "componente", "meta"});
      // An existing row is updated in place and a new one starts blank; in both cases copyInto()
      // leaves alone the fields for which the goal has no namesake.
      if (const auto t = tmp.find("", goal)) {
        Rec row = tmp.read(*t);
        v.copyInto(tmp, row);
        tmp.update(*t, row);
      } else {
        Rec row = tmp.blank();
        v.copyInto(tmp, row);
        tmp.append(row);
      }
      // The component key is the goal key without its last part, meta, so goals that differ only
      // in that part share one component row, and the goal handled last supplies its values. This
      // relies on "meta" staying last in the list above.
      const FieldTexts component(goal.begin(), goal.end() - 1);
      if (const auto c = comp.find("", component)) {
        Rec row = comp.read(*c);
        v.copyInto(comp, row);
        comp.update(*c, row);
      } else {
        Rec row = comp.blank();
        v.copyInto(comp, row);
        comp.put(row, "estado", "A");
        comp.put(row, "estado_envio", "A");
        comp.append(row);
      }
    }
    // Writes the measure back to the goal in whatever state it is. A unidad_medida that was
    // already filled gets its own text again, and a blank one takes the text of unidad_med.
    meta.put(rec, "unidad_medida", v.get("unidad_medida"));
  });
}

// --- DEL_ACT_PROY --------------------------------------------------------

void delActProy(TaskRun& run) {
  UpkeepTable& act = run.table("Act_Proy");
  UpkeepTable& names = run.table("Act_Proy_Nombre");
  const int code = names.requireField("act_proy");
  names.requireField("estado");
  // The length is counted without the blanks on either side, so a code of four digits behind two
  // blanks counts as 4 and is selected although it fills six places. A wholly blank code has
  // length 0 and is selected as well.
  const auto shortCode = [&](const Rec& rec) {
    std::string c = names.text(rec, code);
    c.erase(0, c.find_first_not_of(' '));
    return trimmed(c).size() < 6;
  };
  // The record numbers are gathered before the loop changes or removes a row, so its own changes
  // cannot disturb the selection.
  for (std::uint32_t r : names.select(shortCode)) {
    Rec rec = names.read(r);
    // A short code that still has a matching row in Act_Proy keeps its name row, with state I.
    // Without one the name row is removed.
    if (act.find("nombre", keyOf(names, rec, {"ano_eje", "act_proy"}))) {
      names.put(rec, "estado", "I");
      names.update(r, rec);
    } else {
      names.remove(r);
    }
  }
}

// --- UPD_ACT_PROY_TMP ----------------------------------------------------

void updActProyTmp(TaskRun& run) {
  Session& s = run.session();
  Globals& g = s.globals;
  if (textEquals(g.gctipo_unidad.get(), "M")) return;
  UpkeepTable& names = run.table("Act_Proy_Nombre");
  UpkeepTable& ent = run.table("Act_Proy_x_Entidad");
  UpkeepTable& tmp = run.table("Tmp_Act_Proy");
  UpkeepTable& tmp_ent = run.table("Tmp_Act_Proy_x_Entidad");
  const std::string year = g.gcano_formulacion.get(), type = g.gctipo_presupuesto_vigente.get();
  enum class Which { None, Incomplete, All, AllMarked };
  Which which = Which::None;
  // Three combinations of year and budget type lead to work; for any other, or when gcespliego is
  // not S, the task ends without touching a row.
  if (textEquals(g.gcespliego.get(), "S")) {
    if (textEquals(year, "2007") && textEquals(type, "11")) which = Which::Incomplete;
    else if (textEquals(year, "2008") && textEquals(type, "11")) which = Which::All;
    else if (textEquals(year, "2007") && textEquals(type, "21")) which = Which::AllMarked;
  }
  if (which == Which::None) return;
  const int ano = names.requireField("ano_eje"), code = names.requireField("act_proy"),
            estado = names.requireField("estado");
  // The entity lookup stands last, behind the cheaper field comparisons, so it runs just for rows
  // that have passed them.
  const auto project = [&](const Rec& rec) {
    return textEquals(names.text(rec, ano), year) && textEquals(names.text(rec, estado), "A") &&
           textEquals(names.text(rec, code), "2") &&
           ent.find("PROY_ENT", keyOf(names, rec, {"ano_eje", "act_proy"})).has_value();
  };
  const std::string unit = g.gcsec_ejec.get();
  for (std::uint32_t r : names.select(project)) {
    const Rec rec = names.read(r);
    const bool incomplete = blank(names, rec, "sector_snip") || blank(names, rec, "naturaleza_snip") ||
                            blank(names, rec, "intervencion_snip") || blank(names, rec, "tipo_proyecto") ||
                            is(names, rec, "tipo_proyecto", "7") || is(names, rec, "tipo_proyecto", "8");
    if (which == Which::Incomplete && !incomplete) continue;
    // Incomplete and All mark each row they copy, while AllMarked copies both sorts and marks the
    // incomplete ones. For 2007 with type 21, a row with a blank naturaleza_snip gets estado M and
    // estado_envio P, and a complete row gets A in both.
    const bool marked = which != Which::AllMarked || incomplete;
    Values v;
    v.take(names, rec);
    // These values are set after take() so that they override the namesakes from the name row. The
    // lookup key below is built from the same values that the new row will hold.
    v.set("sec_act_proy", text(names, rec, "act_proy"));
    v.set("sec_ejec", unit);
    v.set("estado", marked ? "M" : "A");
    v.set("estado_envio", marked ? "P" : "A");
    v.set("tipo_presupuesto", type);
    const FieldTexts key = {{"ano_eje", v.get("ano_eje")},
                            {"sec_ejec", unit},
                            {"tipo_presupuesto", type},
                            {"estado", v.get("estado")},
                            {"sec_act_proy", v.get("sec_act_proy")}};
    // A project already present with this state is skipped together with its entities, so a
    // repeated run does not add entity rows for it.
    if (tmp.find("est_sec", key)) continue;
    Rec row = tmp.blank();
    v.copyInto(tmp, row);
    tmp.append(row);
    for (std::uint32_t e : ent.findAll("PROY_ENT", ent.lookupKey(keyOf(names, rec, {"ano_eje", "act_proy"})))) {
      const Rec entity = ent.read(e);
      // The entity's fields overlay the project's values, including sec_ejec. That code must
      // therefore be saved as sec_ejec_entidad first and sec_ejec then reset to the session's
      // unit; in the reverse order the entity's own code would be lost.
      v.take(ent, entity);
      v.set("sec_ejec_entidad", text(ent, entity, "sec_ejec"));
      v.set("sec_ejec", unit);
      const FieldTexts ekey = {{"ano_eje", v.get("ano_eje")},
                               {"sec_ejec", unit},
                               {"tipo_presupuesto", v.get("tipo_presupuesto")},
                               {"act_proy", v.get("act_proy")},
                               {"sec_ejec_entidad", v.get("sec_ejec_entidad")}};
      // Skips an entity already listed for this project, unit and budget type. The overlaid values
      // stay in place for the next turn, where take() replaces them with those of the next entity.
      if (tmp_ent.find("TPROY_ENT", ekey)) continue;
      Rec erow = tmp_ent.blank();
      v.copyInto(tmp_ent, erow);
      tmp_ent.append(erow);
    }
  }
}

// --- UPD_TABLAS_MEP ------------------------------------------------------

const char* const kDefaultSpecific = "00";
// Both defaults are texts and their zeros count as characters: they are stored as classifier
// codes, so the number of digits is part of the value.
const char* const kDefaultSubSpecific = "0000";

void updTablasMep(TaskRun& run) {
  UpkeepTable& especifica = run.table("Proyecto_Especifica_Gasto");
  UpkeepTable& sub = run.table("Proyecto_Sub_Especifica_Gasto");
  UpkeepTable& elemento = run.table("Proyecto_Elemento_Gasto");
  run.step("compact", [&] {
    // Packing an xBase table drops deleted rows for good and renumbers the remaining ones, so it
    // comes before the next step collects record numbers.
    especifica.pack();
    elemento.pack();
  });
  run.step("default classifiers", [&] {
    for (std::uint32_t r : elemento.select([](const Rec&) { return true; })) {
      const Rec rec = elemento.read(r);
      // The key grows level by level: the five element fields, then the default specific, then the
      // default sub-specific. Each element thus has a 00 entry and a 0000 entry beneath it, the
      // codes that the last steps put into the detail tables, and both are given the element's
      // name.
      FieldTexts key = keyOf(elemento, rec, {"sec_ejec", "proyecto", "grupo_gasto", "categ_gasto", "elemento_gasto"});
      key.emplace_back("especifica_gasto", kDefaultSpecific);
      const FieldTexts name = {{"nombre", text(elemento, rec, "nombre")}};
      especifica.ensure("especifica", key, name);
      key.emplace_back("sub_especifica_gasto", kDefaultSubSpecific);
      sub.ensure("sub_especi", key, name);
    }
  });
  for (const char* name : {"Proyecto_Detalle", "Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad", "Proyecto_Acumulado",
                           "Proyecto_Meta_Fisica_Det", "Proyecto_Nota", "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
    run.step(name, [&] {
      UpkeepTable& t = run.table(name);
      const int esp = t.requireField("especifica_gasto"), subesp = t.requireField("sub_especifica_gasto");
      t.updateEach([&](Rec& rec) {
        // The defaults are set as a pair and just where both codes are blank. A row with one of
        // them filled keeps its blank in the other, so a default is not combined with a code
        // somebody entered.
        if (!isBlank(t.text(rec, esp)) || !isBlank(t.text(rec, subesp))) return;
        t.table().setString(rec, esp, kDefaultSpecific);
        t.table().setString(rec, subesp, kDefaultSubSpecific);
      });
    });
}

// --- UPD_CFUNCIONAL_EJEC -------------------------------------------------

// The leading digits of a text as a number (0 when it has none).
int leadingNumber(std::string_view text) {
  // Leading blanks are skipped and reading stops at the first character that is not a digit: "
  // 0042A" gives 42. A blank text has no starting position, so the loop does not run and the
  // result is 0.
  const std::size_t from = text.find_first_not_of(' ');
  int n = 0;
  for (std::size_t i = from; i != std::string_view::npos && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    n = n * 10 + (text[i] - '0');
  return n;
}

std::string fourDigits(int n) {
  // Fills with zeros on the left and does not cut: 7 becomes "0007" and 12345 stays "12345".
  std::string s = std::to_string(n);
  return s.size() >= 4 ? s : std::string(4 - s.size(), '0') + s;
}

void updCfuncionalEjec(TaskRun& run) {
  Globals& g = run.session().globals;
  UpkeepTable& comp = run.table("Tmp_Componente_Ejec");
  UpkeepTable& chain = run.table("Pp_Cadena_Funcional_Ejec");
  const std::string year = g.gcano_formulacion.get(), unit = g.gcsec_ejec.get(),
                    type = g.gctipo_presupuesto_vigente.get();
  const int ano = comp.requireField("ano_eje"), sec = comp.requireField("sec_ejec"),
            tipo = comp.requireField("tipo_presupuesto"), number = comp.requireField("sec_componente_ejec");
  const auto matchOf = [](UpkeepTable& t, const Rec& rec, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    // Trimmed, because the parts are compared between two tables whose fields may differ in width;
    // trailing blanks would otherwise prevent a match.
    for (const char* f : fields) out.push_back(trimmed(t.text(rec, f)));
    return out;
  };
  // The working copy: per chain match, its rows in the copy's order.
  struct CopyRow {
    std::vector<std::string> order;
    FieldTexts id;
  };
  std::vector<CopyRow> copy;
  std::map<std::vector<std::string>, std::deque<std::size_t>> byMatch;
  std::vector<std::vector<std::string>> matchOfRow;
  for (std::uint32_t r : comp.select([&](const Rec& rec) {
         return textEquals(comp.text(rec, ano), year) && textEquals(comp.text(rec, tipo), type);
       })) {
    const Rec rec = comp.read(r);
    CopyRow row;
    // The first six parts must stand in the same order as the fields read from the chain row
    // below, where act_proy and componente take the places of sec_act_proy and sec_componente. The
    // component number comes last and serves to order rows that agree in the rest.
    row.order = matchOf(comp, rec, {"funcion", "programa", "sub_programa", "sec_act_proy", "sec_componente",
                                    "estrategia_nacional", "sec_componente_ejec"});
    row.id = keyOf(comp, rec, {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_componente_ejec"});
    copy.push_back(std::move(row));
  }
  std::stable_sort(copy.begin(), copy.end(), [](const CopyRow& a, const CopyRow& b) { return a.order < b.order; });
  // The match key is the sort key without the component number. As the rows are already sorted,
  // each queue holds the rows of one chain by ascending number.
  for (std::size_t i = 0; i < copy.size(); ++i)
    byMatch[std::vector<std::string>(copy[i].order.begin(), copy[i].order.end() - 1)].push_back(i);
  // The unit's greatest component number, deleted rows included.
  int greatest = 0;
  xbase::Table& file = comp.table();
  const bool shown = file.showDeleted();
  // Deleted rows are made visible for this scan so that their numbers count too and are not given
  // out again. The setting belongs to the shared table, hence it is restored on the normal path
  // and before an exception is passed on.
  file.setShowDeleted(true);
  try {
    file.scan([&](std::uint32_t, const Rec& rec) {
      if (textEquals(comp.text(rec, ano), year) && textEquals(comp.text(rec, sec), unit) &&
          textEquals(comp.text(rec, tipo), type))
        greatest = std::max(greatest, leadingNumber(comp.text(rec, number)));
      return true;
    });
  } catch (...) {
    file.setShowDeleted(shown);
    throw;
  }
  file.setShowDeleted(shown);
  const auto toPending = [&](std::uint32_t r) {
    Rec rec = comp.read(r);
    comp.put(rec, "estado", "P");
    comp.put(rec, "estado_envio", "P");
    comp.update(r, rec);
  };
  const int c_ano = chain.requireField("ano_eje"), c_sec = chain.requireField("sec_ejec"),
            c_tipo = chain.requireField("tipo_presupuesto");
  for (std::uint32_t c : chain.findAll("", "")) {
    const Rec link = chain.read(c);
    if (!textEquals(chain.text(link, c_ano), year) || !textEquals(chain.text(link, c_sec), unit) ||
        !textEquals(chain.text(link, c_tipo), type))
      continue;
    const auto match = matchOf(chain, link, {"funcion", "programa", "sub_programa", "act_proy", "componente",
                                             "estrategia_nacional"});
    // Each chain row uses up one component row. If 0001 and 0003 share a match, the first link
    // takes 0001 and the second 0003; a third finds the queue empty and goes on to the lookup by
    // chain.
    if (auto it = byMatch.find(match); it != byMatch.end() && !it->second.empty()) {
      const std::size_t i = it->second.front();
      it->second.pop_front();
      // The row is found again by its identifying fields, since the copy does not keep record
      // numbers. Its place in the queue is used up even if this lookup finds nothing.
      if (const auto r = comp.find("comp_ejec", copy[i].id)) toPending(*r);
      continue;
    }
    // The second attempt looks for a row by act_proy and componente, the names that new rows are
    // filled under below, instead of the sec_ fields the copy was matched on.
    const FieldTexts chained = keyOf(chain, link, {"ano_eje", "sec_ejec", "tipo_presupuesto", "estrategia_nacional",
                                                   "funcion", "programa", "sub_programa", "act_proy", "componente"});
    if (const auto r = comp.find("cadena_en", chained)) {
      toPending(*r);
      continue;
    }
    Rec rec = comp.blank();
    comp.put(rec, "ano_eje", year);
    comp.put(rec, "sec_ejec", unit);
    comp.put(rec, "tipo_presupuesto", type);
    // Numbering goes on from the greatest one found and counts up for each row added in this run:
    // after 41 come "0042" and "0043". On an empty selection the first is "0001".
    comp.put(rec, "sec_componente_ejec", fourDigits(++greatest));
    for (const char* f : {"estrategia_nacional", "funcion", "programa", "sub_programa", "act_proy", "componente"})
      comp.put(rec, f, text(chain, link, f));
    comp.put(rec, "estado", "P");
    comp.put(rec, "estado_envio", "P");
    comp.append(rec);
  }
}

}  // namespace

// Appends the tasks to the caller's list and leaves its earlier entries in place. Each entry joins
// a task name to its tables, paired with a tag name or an empty text, and to the function that
// does the work. The functions ask for their tables by these same names, so a change here must be
// repeated there.
void addProjectTasks(std::vector<UpkeepTask>& tasks) {
  tasks.push_back({"UPD_JUSTIFICACION",
                   {{"Justificacion", "Justifica"}, {"Proyecto_Detalle", "sec_det"}, {"Justificacion_Detalle", "sec_det"}},
                   updJustificacion});
  tasks.push_back({"UPD_PROYECTO",
                   {{"Expediente_Secuencia", ""}, {"Expediente_Documento", "exp_sec"}, {"Proyecto_Detalle", "exp_sec"}},
                   updProyecto});
  tasks.push_back({"UPD_NOTA_MODIFICATORIA",
                   {{"Nota_Modificatoria_Doc", "mp_notadoc"},
                    {"Nota_Modificatoria_Doc_Sec", "mp_notados"},
                    {"Nota_Modificatoria_Sec", "mp_notasec"},
                    {"Nota_Modificatoria_Cab", "mp_notacab"}},
                   updNotaModificatoria});
  tasks.push_back({"UPD_META", {{"Meta", "meta"}, {"Meta_Modificacion", "secuencia"}, {"Meta_Encargo", ""}}, updMeta});
  tasks.push_back({"UPD_TMP_META", {{"Componente_Ejec", ""}, {"Tmp_Meta", ""}, {"Meta", ""}}, updTmpMeta});
  tasks.push_back({"DEL_ACT_PROY", {{"Act_Proy", "nombre"}, {"Act_Proy_Nombre", ""}}, delActProy});
  tasks.push_back({"UPD_ACT_PROY_TMP",
                   {{"Act_Proy_Nombre", ""},
                    {"Act_Proy_x_Entidad", ""},
                    {"Tmp_Act_Proy", "est_sec"},
                    {"Tmp_Act_Proy_x_Entidad", ""},
                    {"Pliego_Ejecutora", ""}},
                   updActProyTmp});
  // The eleven tables are the three classifier tables and the eight detail tables that
  // updTablasMep() walks by name, so a detail table added to its list needs an entry here as well.
  std::vector<TaskTable> mep;
  for (const char* name : {"Proyecto_Especifica_Gasto", "Proyecto_Sub_Especifica_Gasto", "Proyecto_Elemento_Gasto",
                           "Proyecto_Detalle", "Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad", "Proyecto_Acumulado",
                           "Proyecto_Meta_Fisica_Det", "Proyecto_Nota", "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
    mep.push_back({name, ""});
  tasks.push_back({"UPD_TABLAS_MEP", mep, updTablasMep});
  tasks.push_back({"UPD_CFUNCIONAL_EJEC", {{"Tmp_Componente_Ejec", ""}, {"Pp_Cadena_Funcional_Ejec", ""}},
                   updCfuncionalEjec});
}

}  // namespace kova::upkeep
