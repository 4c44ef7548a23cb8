/*
 * Runs maintenance tasks against small in-memory sets of rows and compares the tables they leave,
 * field by field, with expected lines. A test normally sets up the schema and the installation,
 * inserts rows for one unit and year, runs a task by its code, then reads back the result. Most
 * tests end with a further run that must change nothing, so a task has to recognise its own
 * earlier work. Row builders supply the shared key columns, and each test overrides just the
 * fields that matter to its case. The last test runs the whole battery several times to check the
 * order of the tasks and how quickly the data settles.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kova/upkeep/battery.h"
#include "kova/upkeep/project_schema.h"
#include "kova/upkeep/tests/upkeep_fixture.h"

namespace kova::testing {
namespace {

using Lines = std::vector<std::string>;

// The test object is itself the installation, so tests call insert, rows and drop directly. The
// constructor sets only the schema and the second code; building waits for ready(), because some
// tests add or drop tables first.
struct Projects : ::testing::Test, Installation {
  Projects() {
    schema = upkeep::projectSchema();
    s.globals.gcsec_ejec2 = std::string("000999");
  }
  // Call this after any change to the schema: one test drops a table and another appends the
  // calendar tables beforehand, and both rely on build() seeing the result.
  void ready() {
    build();
    open();
  }
  upkeep::TaskReport run(const char* code) { return utility(s, code, code); }
  // Proves that a task is settled. The three counts are summed, so an addition and a deletion
  // cannot cancel each other out. A failed ASSERT_TRUE leaves this helper only; the calling test
  // goes on.
  void expectNothingChanged(const upkeep::TaskReport& r) {
    ASSERT_TRUE(r.ran) << r.line();
    EXPECT_EQ(r.failedSteps, 0) << r.line();
    for (const auto& [t, n] : r.tables) EXPECT_EQ(n.added + n.changed + n.deleted, 0u) << r.line();
  }
};

// --- projects and their documents -----------------------------------------

Row stage(const char* correlativo) {
  // The key that detail, sequence and document rows of one expediente phase have in common. Tests
  // vary correlativo alone, so two rows built with the same value belong together across tables.
  return {{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"expediente", "0000000012"}, {"ciclo", "G"},
          {"fase", "C"},       {"secuencia", "0001"},  {"correlativo", correlativo}};
}
// Takes r by value, so the caller's row stays as it was. On a duplicate key the value in more
// wins, which is how a builder's default year or unit is replaced.
Row with(Row r, const Row& more) {
  for (const auto& [k, v] : more) r[k] = v;
  return r;
}

// Justification 0001 of project 000001 exists and must keep its name "Ya". Two detail rows name
// 0007 of project 000002, yet one header must result, with an empty name because the details carry
// none.
TEST_F(Projects, JustificationsFromTheirDetailsAndAmountsFromTheProjectRows) {
  ready();
  insert("Justificacion", {{{"sec_ejec", "000123"}, {"proyecto", "000001"}, {"justificacion", "0001"}, {"nombre", "Ya"}}});
  const Row j1{{"proyecto", "000001"}, {"justificacion", "0001"}};
  const Row j2{{"proyecto", "000002"}, {"justificacion", "0007"}};
  insert("Justificacion_Detalle", {with(with(stage("0001"), j1), {{"secuencia_det", "0001"}, {"monto_nacional", "1"}}),
                                   with(with(stage("0001"), j2), {{"secuencia_det", "0002"}, {"monto_nacional", "2"}}),
                                   with(with(stage("0002"), j2), {{"secuencia_det", "0001"}, {"monto_nacional", "3"}})});
  // The project rows carry the amounts, to the cent and the exchange rate's fourth decimal.
  insert("Proyecto_Detalle",
         {with(stage("0001"), {{"secuencia_det", "0002"}, {"monto_nacional", "12345678901.23"},
                               {"monto_extranjero", "0.01"}, {"tipo_cambio", "3.1416"}}),
          with(stage("0009"), {{"secuencia_det", "0001"}, {"monto_nacional", "99"}})});
  // The match needs correlativo and secuencia_det together: the project row 0001/0002 overwrites
  // the 2.00 of its detail, while 0001/0001 and 0002/0001 have no project row and keep 1.00 and
  // 3.00. Project row 0009 has no detail and adds none.
  run("UPD_JUSTIFICACION");
  EXPECT_EQ(rows("Justificacion", {"sec_ejec", "proyecto", "justificacion", "nombre"}),
            (Lines{"000123|000001|0001|Ya", "000123|000002|0007|"}));
  // The large amount would lose its cents if it passed through a type of too little precision, so
  // the full 12345678901.23 is compared as text. Columns left out of an insert read back as zero
  // with their decimals.
  EXPECT_EQ(rows("Justificacion_Detalle", {"correlativo", "secuencia_det", "monto_nacional", "monto_extranjero", "tipo_cambio"}),
            (Lines{"0001|0001|1.00|0.00|0.0000", "0001|0002|12345678901.23|0.01|3.1416", "0002|0001|3.00|0.00|0.0000"}));
  expectNothingChanged(run("UPD_JUSTIFICACION"));
}

// An empty fecha_doc is filled from the sequence row and empty delivery dates from the document
// row; dates already present stay, except in the case where the system's own delivery date is
// missing.
TEST_F(Projects, DetailDatesComeFromTheirSequenceAndDocument) {
  ready();
  struct Case {
    const char* correlativo;
    const char* fecha_doc;
    const char* entrega;
    const char* entrega_kova;
    bool sequence, document;
    const char* after;  // fecha_doc|fecha_entrega|fecha_entrega_kova
  };
  // The first case has no dates and receives all of them. The third has neither source row, so its
  // gaps remain. The last has both sources but no gap, and must come out as it went in.
  const std::vector<Case> cases = {
      {"0001", "", "", "", true, true, "0001|2008-02-01|2008-03-05|2008-03-05"},
      // Only the system's own date empty: both take the document's.
      {"0002", "20080110", "20080401", "", false, true, "0002|2008-01-10|2008-03-05|2008-03-05"},
      {"0003", "", "20080401", "", false, false, "0003||2008-04-01|"},
      {"0004", "20080110", "20080401", "20080402", true, true, "0004|2008-01-10|2008-04-01|2008-04-02"},
  };
  for (const Case& c : cases) {
    insert("Proyecto_Detalle", {with(stage(c.correlativo), {{"secuencia_det", "0001"}, {"fecha_doc", c.fecha_doc},
                                                            {"fecha_entrega", c.entrega}, {"fecha_entrega_kova", c.entrega_kova}})});
    // Source rows use one fixed date per table, 1 February for the sequence and 5 March for the
    // document, so a date in the result shows where it came from.
    if (c.sequence) insert("Expediente_Secuencia", {with(stage(c.correlativo), {{"fecha_doc", "20080201"}})});
    if (c.document) insert("Expediente_Documento", {with(stage(c.correlativo), {{"fecha_entrega", "20080305"}})});
  }
  run("UPD_PROYECTO");
  // rows() lists records in the order they were appended, so the expected lines can be built by
  // walking the cases in the same order.
  Lines want;
  for (const Case& c : cases) want.push_back(c.after);
  EXPECT_EQ(rows("Proyecto_Detalle", {"correlativo", "fecha_doc", "fecha_entrega", "fecha_entrega_kova"}), want);
  expectNothingChanged(run("UPD_PROYECTO"));
}

// --- modification notes ---------------------------------------------------

// Notes of unit 000123 under the second code 000999; documents of unit 000123.
Row sequence(const char* nota, const char* sec, Row more = {}) {
  return with({{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_ejec2", "000999"}, {"sec_nota", nota}, {"secuencia", sec}},
              more);
}
Row document(const char* sec_doc, const char* kind, const char* estado, Row more = {}) {
  return with({{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_doc", sec_doc}, {"ind_doc", kind}, {"estado", estado}},
              more);
}
// The link's sec_ejec2 is 000123 while the sequence rows carry 000999. The tests still expect the
// two to be paired, so this difference is part of the setup and must not be evened out.
Row link(const char* sec_doc, const char* nota, const char* sec, const char* estado = "A", const char* actual = "S") {
  return {{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_doc", sec_doc}, {"sec_ejec2", "000123"},
          {"sec_nota", nota},  {"secuencia", sec},     {"estado", estado},   {"actual", actual}};
}

// The choice goes by document state first and number second: an approved or otherwise valid
// document beats a later rejected one, and a rejected one is taken when nothing better is linked.
TEST_F(Projects, EachNoteSequenceRecordsItsLatestValidDocumentOfEachKind) {
  ready();
  struct Case {
    const char* secuencia;
    const char* sec_doc_before;
    std::vector<std::pair<const char*, const char*>> kind1;  // sec_doc, document state
    const char* sec_doc_after;
  };
  const std::vector<Case> cases = {
      {"0001", "", {{"0011", "A"}, {"0012", "R"}}, "0011"},                // the latest is rejected: the approved one
      {"0002", "", {{"0021", "R"}, {"0022", "R"}}, "0022"},                // none approved: the latest rejected one
      {"0003", "", {{"0031", "V"}, {"0032", "A"}, {"0033", "R"}}, "0032"},  // the latest of the valid ones
      {"0004", "0099", {{"0041", "A"}}, "0099"},                           // never replaced
  };
  insert("Nota_Modificatoria_Cab", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_ejec2", "000999"}, {"sec_nota", "0001"}}});
  for (const Case& c : cases) {
    // Each case gets its own sequence under note 0001, so the cases share one run without touching
    // each other's links.
    insert("Nota_Modificatoria_Sec", {sequence("0001", c.secuencia, {{"sec_doc", c.sec_doc_before}})});
    for (const auto& [sec_doc, estado] : c.kind1) {
      insert("Nota_Modificatoria_Doc", {document(sec_doc, "1", estado, {{"estado_envio", "P"}})});
      insert("Nota_Modificatoria_Doc_Sec", {link(sec_doc, "0001", c.secuencia)});
    }
  }
  // A reversal document (kind 2) goes to sec_doc_r; a row no longer current counts for neither.
  insert("Nota_Modificatoria_Doc", {document("0051", "2", "A"), document("0052", "2", "A")});
  // Document 0052 has the greater number but its link is marked "N", so 0051 must win. Both hang
  // on sequence 0004, whose sec_doc is already filled: the reversal number is still recorded
  // there.
  insert("Nota_Modificatoria_Doc_Sec", {link("0051", "0001", "0004"), link("0052", "0001", "0004", "A", "N")});
  // A document of a sequence the installation does not hold.
  insert("Nota_Modificatoria_Doc", {document("0061", "1", "A")});
  insert("Nota_Modificatoria_Doc_Sec", {link("0061", "0007", "0001")});
  const auto r = run("UPD_NOTA_MODIFICATORIA");
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  Lines want;
  // The comparison goes through std::string because comparing two char pointers would compare
  // addresses instead of text.
  for (const Case& c : cases)
    want.push_back(std::string(c.secuencia) + "|" + c.sec_doc_after + "|" + (c.secuencia == std::string("0004") ? "0051" : ""));
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", {"secuencia", "sec_doc", "sec_doc_r"}), want);
  const auto status = boxes.statusTexts();
  // The status texts are searched for one exact entry, since the run writes others around it. This
  // one names unit, note and sequence.
  EXPECT_NE(std::find(status.begin(), status.end(), "Procesando.... 000123 - 0001-0003"), status.end());
  // The link of document 0061 points to note 0007, which has no sequence row here. The run must
  // report it and carry on with no failed step.
  EXPECT_NE(std::find(status.begin(), status.end(), "No encontro nota ===> 000123 - 0007 - 0001"), status.end());
  // The states the documents gave their sequences are completed by the next run; then nothing moves.
  run("UPD_NOTA_MODIFICATORIA");
  expectNothingChanged(run("UPD_NOTA_MODIFICATORIA"));
}

// Covers the second way a sequence gets its document numbers, which takes the first link of each
// kind instead of the latest valid one.
TEST_F(Projects, LinksOfEverySequenceFillOnlyEmptyDocumentNumbers) {
  ready();
  // Rows of another year: step 2 passes them over, the links of every sequence do not.
  auto old = [](Row r) { return with(r, {{"ano_eje", "2007"}}); };
  // Sequence 0001 starts empty and must be filled; sequence 0002 already holds 0099 and must keep
  // it although document 0001 is linked to it.
  insert("Nota_Modificatoria_Sec", {old(sequence("0001", "0001")), old(sequence("0001", "0002", {{"sec_doc", "0099"}}))});
  insert("Nota_Modificatoria_Doc", {old(document("0002", "1", "A")), old(document("0001", "1", "A")),
                                    old(document("0003", "2", "A"))});
  // Current or not, the first of each kind in tag order (record order among equal keys) wins.
  insert("Nota_Modificatoria_Doc_Sec", {old(link("0002", "0001", "0001", "A", "N")), old(link("0001", "0001", "0001")),
                                        old(link("0003", "0001", "0001")), old(link("0001", "0001", "0002"))});
  run("UPD_NOTA_MODIFICATORIA");
  // Document 0002 wins over 0001 because its link was appended first, even though that link is
  // marked "N". The rule for the current year would skip it and give 0001, so the result tells the
  // two steps apart.
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", {"secuencia", "sec_doc", "sec_doc_r"}), (Lines{"0001|0002|0003", "0002|0099|"}));
}

// A link whose document is absent gets a new document row, provided that both its note and its
// sequence are held under the installation's second code.
TEST_F(Projects, MissingDocumentsAreRecreatedOnlyForNotesAndSequencesThatExist) {
  ready();
  insert("Nota_Modificatoria_Cab", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_ejec2", "000999"}, {"sec_nota", "0001"}},
                                    // The note under another second code is not this installation's.
                                    {{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_ejec2", "000888"}, {"sec_nota", "0002"}}});
  insert("Nota_Modificatoria_Sec", {sequence("0001", "0001"), sequence("0001", "0002"),
                                    with(sequence("0002", "0001"), {{"sec_ejec2", "000888"}})});
  // Two rows of one missing document: the second finds the document the first added.
  insert("Nota_Modificatoria_Doc_Sec", {link("0070", "0001", "0001", "R"), link("0070", "0001", "0002", "A", "N"),
                                        link("0071", "0001", "0009"),  // no such sequence
                                        link("0072", "0009", "0001"),  // no such note
                                        link("0073", "0002", "0001")});
  run("UPD_NOTA_MODIFICATORIA");
  // Of four missing documents only 0070 is created. It takes note and sequence from its first link
  // row, and its kind, sent mark and states stay empty. 0071 lacks a sequence, 0072 a note, and
  // the note of 0073 belongs to second code 000888.
  EXPECT_EQ(rows("Nota_Modificatoria_Doc", {"sec_doc", "sec_ejec2", "sec_nota", "secuencia", "ind_doc", "enviado", "estado",
                                            "estado_envio", "observacion"}),
            Lines{"0070|000123|0001|0001|||||Creado por Proceso KOVA [Actualizar UE/PLIEGO]"});
  // A rejected row is approved before anything else reads it.
  EXPECT_EQ(rows("Nota_Modificatoria_Doc_Sec", {"sec_doc", "estado"}).front(), "0070|A");
}

// State flows in two directions here: a document's sending state decides its own sent mark, and
// documents of kind 1 pass their states on to the sequences they are linked to.
TEST_F(Projects, SentMarksAndStatesOfDocumentsReachTheirSequences) {
  ready();
  // Sequences 0001 and 0002 start with all four states empty, so whatever they show afterwards
  // came from a document. Sequence 0003 has "A" in estado_envio alone and 0004 in estado2 alone;
  // either is enough to bring all four fields to "A".
  insert("Nota_Modificatoria_Sec",
         {sequence("0001", "0001"), sequence("0001", "0002"),
          // No document reaches these two: their own states decide.
          sequence("0001", "0003", {{"estado", "P"}, {"estado_envio", "A"}, {"estado2", "P"}, {"estado_envio2", "P"}}),
          sequence("0001", "0004", {{"estado", "P"}, {"estado_envio", "P"}, {"estado2", "A"}, {"estado_envio2", "T"}})});
  struct Doc {
    const char* sec_doc;
    const char* kind;
    const char* estado;
    const char* envio;
    const char* enviado_after;
  };
  // Sending states "A" and "E" lead to the mark "S"; "P", a blank and "/" leave "N". Kind makes no
  // difference to the mark: document 0005 of kind 2 gets it as well.
  const std::vector<Doc> docs = {
      {"0001", "1", "R", "A", "S"}, {"0002", "1", "A", "P", "N"}, {"0003", "1", "A", " ", "N"},
      {"0004", "1", "A", "/", "N"}, {"0005", "2", "A", "E", "S"},
  };
  // Each document starts with enviado "N", so an "S" in the result can only come from the run.
  for (const Doc& d : docs) insert("Nota_Modificatoria_Doc", {document(d.sec_doc, d.kind, d.estado, {{"estado_envio", d.envio}, {"enviado", "N"}})});
  // Sequence 0001 is reached by a rejected document and an approved one:
  // the approved one's row state prevails whatever the record order.
  insert("Nota_Modificatoria_Doc_Sec", {link("0002", "0001", "0001", ""), link("0001", "0001", "0001", "T", "N"),
                                        link("0005", "0001", "0002", "T")});
  run("UPD_NOTA_MODIFICATORIA");
  Lines want;
  for (const Doc& d : docs) want.push_back(std::string(d.sec_doc) + "|" + d.enviado_after);
  EXPECT_EQ(rows("Nota_Modificatoria_Doc", {"sec_doc", "enviado"}), want);
  // Sequence 0002 stays empty because its one link leads to a kind-2 document. The empty estado2
  // of sequence 0001 is expected at this point, and the next run fills it.
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", {"secuencia", "estado", "estado_envio", "estado2", "estado_envio2"}),
            (Lines{"0001|A|A||A", "0002||||", "0003|A|A|A|A", "0004|A|A|A|A"}));
  // The empty row state became "A"; a kind-2 document's rows are left alone.
  EXPECT_EQ(rows("Nota_Modificatoria_Doc_Sec", {"sec_doc", "estado"}), (Lines{"0002|A", "0001|T", "0005|T"}));
  // A sequence that a document moved to "A" is sent: the next run completes estado2, and no more.
  run("UPD_NOTA_MODIFICATORIA");
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", {"secuencia", "estado2"}).front(), "0001|A");
  expectNothingChanged(run("UPD_NOTA_MODIFICATORIA"));
}

// --- goals ----------------------------------------------------------------

Row goal(const char* sec_func, const char* estado, Row more = {}) {
  // Only unidad_med is filled, not unidad_medida, so a test can see whether the task carried "060"
  // across. The goal number doubles as meta and as part of the name, which makes copied rows easy
  // to trace.
  return with({{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_func", sec_func}, {"funcion", "03"}, {"programa", "006"},
               {"sub_programa", "0010"}, {"act_proy", "1000001"}, {"componente", "3000001"}, {"meta", sec_func},
               {"nombre", std::string("Meta ") + sec_func}, {"estado", estado}, {"unidad_med", "060"}},
              more);
}

// States other than "U" become "A". An empty initial quantity is taken from the first
// modification's old quantity if that is usable, otherwise from the goal's current quantity.
TEST_F(Projects, GoalStatesAndInitialQuantities) {
  ready();
  // Goal 0001 has no modification, so its 5 is used. Goal 0002 takes 10.25 from modification 0001,
  // not 11 from 0002 nor its own 7.5. Goal 0003 already has 4 and keeps it. Goal 0004 has an old
  // quantity of -1, which is refused in favour of its own 2.
  insert("Meta", {goal("0001", "U", {{"cantidad", "5"}}), goal("0002", "", {{"cantidad", "7.5"}}),
                  goal("0003", "P", {{"cantidad", "9"}, {"cantidad_inicial", "4"}}), goal("0004", "A", {{"cantidad", "2"}})});
  auto mod = [](const char* sec_func, const char* secuencia, const char* old) {
    return Row{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_func", sec_func}, {"secuencia", secuencia}, {"cantidad_old", old}};
  };
  // Appended out of order: the tag decides which is first.
  insert("Meta_Modificacion", {mod("0002", "0002", "11"), mod("0002", "0001", "10.25"), mod("0003", "0001", "0"),
                               mod("0004", "0001", "-1"), mod("0009", "0001", "8")});
  // The same state rule holds for this table: "U" leaves the whole row alone, while "P" turns both
  // the state and the sending state into "A".
  insert("Meta_Encargo", {{{"sec_func", "0001"}, {"estado", "U"}, {"estado_envio", "P"}},
                          {{"sec_func", "0002"}, {"estado", "P"}, {"estado_envio", "P"}}});
  run("UPD_META");
  EXPECT_EQ(rows("Meta", {"sec_func", "estado", "cantidad_inicial"}),
            (Lines{"0001|U|5.00", "0002|A|10.25", "0003|A|4.00", "0004|A|2.00"}));
  EXPECT_EQ(rows("Meta_Encargo", {"sec_func", "estado", "estado_envio"}), (Lines{"0001|U|P", "0002|A|A"}));
  expectNothingChanged(run("UPD_META"));
}

// Copies go by year, unit and state. Goal 0001 is in state "U", 0004 is of 2007 and 0005 is of
// another unit, so only 0002 and 0003 may reach the copy.
TEST_F(Projects, ActiveGoalsOfTheYearAreCopiedWithTheirComponents) {
  ready();
  insert("Meta", {goal("0001", "U"), goal("0002", "P", {{"unidad_medida", "099"}, {"cantidad", "3"}}),
                  goal("0003", "A", {{"componente", "3000789"}}), goal("0004", "A", {{"ano_eje", "2007"}}),
                  goal("0005", "A", {{"sec_ejec", "000456"}})});
  // An older copy of goal 0003 with its own name and unit of measure, to show that the run
  // refreshes an existing copy instead of adding a second. unidad_med is taken out so that "001"
  // is the one unit of measure in the row.
  Row before = with(goal("0003", "P", {{"componente", "3000789"}}), {{"nombre", "Antes"}, {"unidad_medida", "001"}});
  before.erase("unidad_med");
  insert("Tmp_Meta", {before});
  insert("Componente_Ejec", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"funcion", "03"}, {"programa", "006"},
                              {"sub_programa", "0010"}, {"act_proy", "1000001"}, {"componente", "3000789"}, {"estado", "P"}}});
  run("UPD_META");  // the battery's order: goals not in state U become active first
  run("UPD_TMP_META");
  // Goal 0003 comes first because its record was already there; 0002 is appended after it. A
  // filled unidad_medida, like the 099 of goal 0002, takes precedence over unidad_med.
  EXPECT_EQ(rows("Tmp_Meta", {"meta", "nombre", "cantidad", "unidad_medida", "estado", "estado_envio"}),
            (Lines{"0003|Meta 0003|0.00|060|A|A", "0002|Meta 0002|3.00|099|A|A"}));
  // Components follow the copied goals in the same way: the existing 3000789 is activated and
  // given 060, and 3000001 is added for goal 0002 with 099.
  EXPECT_EQ(rows("Componente_Ejec", {"componente", "estado", "estado_envio", "unidad_medida"}),
            (Lines{"3000789|A|A|060", "3000001|A|A|099"}));
  // Every goal of the unit and year has its unit of measure, copied or not.
  EXPECT_EQ(rows("Meta", {"sec_func", "unidad_medida"}), (Lines{"0001|060", "0002|099", "0003|060", "0004|", "0005|"}));
  expectNothingChanged(run("UPD_TMP_META"));
}

// --- the project-and-activity catalogue -----------------------------------

TEST_F(Projects, ShortActivityCodesAreRetiredOrDeleted) {
  // Codes of fewer than six characters are dealt with by whether Act_Proy has them for the same
  // year: if so the name is set to state "I", if not its row is deleted.
  ready();
  insert("Act_Proy", {{{"ano_eje", "2008"}, {"act_proy", "12345"}}, {{"ano_eje", "2008"}, {"act_proy", "123456"}}});
  auto name = [](const char* year, const char* code) {
    return Row{{"ano_eje", year}, {"act_proy", code}, {"nombre", code}, {"estado", "A"}};
  };
  // "12345" is in Act_Proy for 2008 but not for 2007, so one row is retired and the other deleted.
  // " 9999" counts as short in spite of its leading blank. "654321" is missing from Act_Proy too
  // but is long enough to be left alone.
  insert("Act_Proy_Nombre", {name("2008", "123456"), name("2008", "12345"), name("2007", "12345"), name("2008", " 9999"),
                             name("2008", "654321")});
  run("DEL_ACT_PROY");
  EXPECT_EQ(rows("Act_Proy_Nombre", {"ano_eje", "act_proy", "estado"}), (Lines{"2008|123456|A", "2008|12345|I", "2008|654321|A"}));
  EXPECT_EQ(rows("Act_Proy", {"act_proy"}).size(), 2u);
  expectNothingChanged(run("DEL_ACT_PROY"));
}

// Fills the given installation with one project for each reason to copy or skip. It also sets the
// globals the copy depends on, so a test that wants other values must assign them after this call.
void catalogue(Installation& in) {
  auto name = [](const char* code, const char* tipo, const char* sector, const char* estado = "A") {
    return Row{{"ano_eje", "2008"}, {"act_proy", code}, {"nombre", std::string("Proyecto ") + code},
               {"tipo_proyecto", tipo}, {"sector_snip", sector}, {"naturaleza_snip", "01"},
               {"intervencion_snip", "001"}, {"estado", estado}};
  };
  // 2000001 is complete; 2000002 has type 7 and 2000003 has no sector, which makes them
  // incomplete. The other three are not copied: 1000004 begins with 1, 2000005 has no entity row
  // and 2000006 is in state "I".
  in.insert("Act_Proy_Nombre", {name("2000001", "1", "03"), name("2000002", "7", "03"), name("2000003", "1", ""),
                                name("1000004", "1", "03"), name("2000005", "1", "03"), name("2000006", "", "03", "I")});
  auto entity = [](const char* code, const char* unit) {
    return Row{{"ano_eje", "2008"}, {"act_proy", code}, {"sec_ejec", unit}, {"tipo_entidad", "1"}};
  };
  in.insert("Act_Proy_x_Entidad", {entity("2000001", "000200"), entity("2000001", "000300"), entity("2000002", "000200"),
                                   entity("2000003", "000400"), entity("1000004", "000200"), entity("2000006", "000200")});
  in.s.globals.gcano_formulacion = std::string("2008");
  in.s.globals.gctipo_presupuesto_vigente = std::string("11");
  in.s.globals.gctipo_unidad = std::string("R");
  in.s.globals.gcespliego = std::string("S");
}

// Which projects are copied, and with which state, depends on the unit type, the sector-head mark,
// the formulation year and the budget type together. Each case changes these against the same
// catalogue.
TEST_F(Projects, FormulationCopiesOfProjectsByCase) {
  struct Case {
    const char* name;
    const char* unit_type;
    const char* espliego;
    const char* year;
    const char* type;
    Lines copied;  // sec_act_proy|estado|estado_envio
  };
  // Year 2007 with type 11 skips the complete project, while type 21 copies it as active. Year
  // 2008 with type 11 marks complete and incomplete ones alike. An empty list means that the
  // combination copies nothing.
  const std::vector<Case> cases = {
      {"incomplete only", "R", "S", "2007", "11", {"2000002|M|P", "2000003|M|P"}},
      {"every project marked", "E", "S", "2008", "11", {"2000001|M|P", "2000002|M|P", "2000003|M|P"}},
      {"complete ones active", "R", "S", "2007", "21", {"2000001|A|A", "2000002|M|P", "2000003|M|P"}},
      {"local government", "M", "S", "2008", "11", {}},
      {"not a sector head", "R", "N", "2008", "11", {}},
      {"another year", "R", "S", "2009", "11", {}},
      {"another type", "R", "S", "2008", "21", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation per case keeps copies made by one case from being found as already
    // present by the next.
    Installation in;
    in.schema = upkeep::projectSchema();
    in.build();
    catalogue(in);
    // The names of the formulation year are the ones copied.
    if (std::string(c.year) != "2008") {
      in.open();
      // The catalogue is written for 2008, so names and entities are both moved to the case's year
      // and keep agreeing on it. Each table is closed afterwards, so that the exclusive opening
      // does not last into the task's run.
      ASSERT_TRUE(opentable(in.s, "Act_Proy_Nombre", "", "", "", "EXCLUSIVE", 1));
      upkeep::UpkeepTable t(in.s, "Act_Proy_Nombre");
      t.updateEach([&](xbase::RecordBuffer& rec) { t.put(rec, "ano_eje", c.year); });
      in.engine.close("Act_Proy_Nombre");
      ASSERT_TRUE(opentable(in.s, "Act_Proy_x_Entidad", "", "", "", "EXCLUSIVE", 1));
      upkeep::UpkeepTable e(in.s, "Act_Proy_x_Entidad");
      e.updateEach([&](xbase::RecordBuffer& rec) { e.put(rec, "ano_eje", c.year); });
      in.engine.close("Act_Proy_x_Entidad");
    }
    // These assignments have to follow catalogue(), which sets the same globals to its own
    // defaults.
    in.s.globals.gctipo_unidad = std::string(c.unit_type);
    in.s.globals.gcespliego = std::string(c.espliego);
    in.s.globals.gcano_formulacion = std::string(c.year);
    in.s.globals.gctipo_presupuesto_vigente = std::string(c.type);
    const auto r = utility(in.s, "UPD_ACT_PROY_TMP", "x");
    // The task counts as run even where nothing qualifies; an empty copy is a normal outcome and
    // not a refusal.
    EXPECT_TRUE(r.ran) << r.line();
    EXPECT_EQ(in.rows("Tmp_Act_Proy", {"sec_act_proy", "estado", "estado_envio"}), c.copied);
  }
}

// With the catalogue's own globals the three projects all get state "M". Entity rows are written
// along with a new copy, so they must not appear for a project whose copy was there before.
TEST_F(Projects, ProjectCopiesCarryTheUnitTypeAndEntitiesOnce) {
  ready();
  catalogue(*this);
  // Already copied with that state: no entity rows from this run.
  insert("Tmp_Act_Proy", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "11"}, {"estado", "M"},
                           {"sec_act_proy", "2000002"}, {"nombre", "Antes"}}});
  run("UPD_ACT_PROY_TMP");
  // The earlier copy of 2000002 keeps the name "Antes" and its empty act_proy, which shows that
  // the run left it alone.
  EXPECT_EQ(rows("Tmp_Act_Proy", {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_act_proy", "act_proy", "nombre", "estado"}),
            (Lines{"2008|000123|11|2000002||Antes|M", "2008|000123|11|2000001|2000001|Proyecto 2000001|M",
                   "2008|000123|11|2000003|2000003|Proyecto 2000003|M"}));
  // Project 2000001 has two entities and 2000003 one, giving three rows; the entity of 2000002 is
  // left out because its copy already existed.
  EXPECT_EQ(rows("Tmp_Act_Proy_x_Entidad",
                 {"sec_ejec", "tipo_presupuesto", "act_proy", "sec_ejec_entidad", "tipo_entidad", "estado", "estado_envio"}),
            (Lines{"000123|11|2000001|000200|1|M|P", "000123|11|2000001|000300|1|M|P", "000123|11|2000003|000400|1|M|P"}));
  expectNothingChanged(run("UPD_ACT_PROY_TMP"));
}

TEST_F(Projects, WithoutTheSectorTableNoProjectIsCopied) {
  // The table has to go before ready() builds the installation from the schema.
  drop("Pliego_Ejecutora");
  ready();
  catalogue(*this);
  const auto r = run("UPD_ACT_PROY_TMP");
  EXPECT_FALSE(r.ran);
  // The report must name the table that could not be opened, and the copy must stay empty, so the
  // task gives up before writing rows.
  EXPECT_EQ(r.notOpened, "Pliego_Ejecutora");
  EXPECT_TRUE(rows("Tmp_Act_Proy", {"sec_act_proy"}).empty());
}

// --- classifier columns of the project tables -----------------------------

TEST_F(Projects, ProjectTablesGetTheDefaultClassifiers) {
  // Each project expense element gets a default specific "00" and sub-specific "0000" row, and
  // detail rows without classifiers are pointed to those defaults.
  ready();
  auto spend = [](const char* proyecto, Row more = {}) {
    return with({{"sec_ejec", "000123"}, {"proyecto", proyecto}, {"grupo_gasto", "3"}, {"categ_gasto", "6"},
                 {"elemento_gasto", "11"}},
                more);
  };
  insert("Proyecto_Elemento_Gasto", {spend("000001", {{"nombre", "Obras"}}), spend("000002", {{"nombre", "Equipos"}})});
  // Passing true inserts the row as deleted. It must be gone afterwards, and project 000003 must
  // receive no defaults from it.
  insert("Proyecto_Elemento_Gasto", {spend("000003", {{"nombre", "Borrado"}})}, true);
  // The default of project 1 exists already (group before category in the key): kept as it is.
  insert("Proyecto_Especifica_Gasto", {spend("000001", {{"especifica_gasto", "00"}, {"nombre", "Propio"}})});
  insert("Proyecto_Especifica_Gasto", {spend("000009", {{"especifica_gasto", "00"}})}, true);
  // The defaults are written only where both classifiers are empty. Row 0001 has just the specific
  // and 0003 just the sub-specific, so both keep their half-filled state; 0002 gets 00 and 0000.
  insert("Proyecto_Detalle", {with(stage("0001"), {{"especifica_gasto", "05"}}), with(stage("0002"), {}),
                              with(stage("0003"), {{"sub_especifica_gasto", "0001"}})});
  insert("Pry_Ht_Informe_Det", {spend("000001"), spend("000002", {{"especifica_gasto", "01"}, {"sub_especifica_gasto", "0002"}})});
  const auto r = run("UPD_TABLAS_MEP");
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // Three records went in, one of them deleted; a raw count of two shows that the run removed it
  // physically.
  EXPECT_EQ(rawCount("Proyecto_Elemento_Gasto"), 2u);
  EXPECT_EQ(rows("Proyecto_Especifica_Gasto", {"proyecto", "grupo_gasto", "categ_gasto", "especifica_gasto", "nombre"}),
            (Lines{"000001|3|6|00|Propio", "000002|3|6|00|Equipos"}));
  EXPECT_EQ(rawCount("Proyecto_Especifica_Gasto"), 2u);
  // The sub-specific rows take their name from the expense element, so project 000001 shows
  // "Obras" here although its existing specific row is called "Propio".
  EXPECT_EQ(rows("Proyecto_Sub_Especifica_Gasto", {"proyecto", "especifica_gasto", "sub_especifica_gasto", "nombre"}),
            (Lines{"000001|00|0000|Obras", "000002|00|0000|Equipos"}));
  EXPECT_EQ(rows("Proyecto_Detalle", {"correlativo", "especifica_gasto", "sub_especifica_gasto"}),
            (Lines{"0001|05|", "0002|00|0000", "0003||0001"}));
  EXPECT_EQ(rows("Pry_Ht_Informe_Det", {"proyecto", "especifica_gasto", "sub_especifica_gasto"}),
            (Lines{"000001|00|0000", "000002|01|0002"}));
  expectNothingChanged(run("UPD_TABLAS_MEP"));
}

// --- formulation components from the programme chains ---------------------

TEST_F(Projects, ChainRowsMarkTheirComponentsOrAddNewOnes) {
  // Each chain row of the formulation year must end with a component of its own in state "P": a
  // matching copy row is taken if one is free, otherwise a new row is numbered and added.
  ready();
  s.globals.gcano_formulacion = std::string("2009");
  s.globals.gctipo_presupuesto_vigente = std::string("01");
  auto component = [](const char* unit, const char* number, const char* act, const char* comp, Row more = {}) {
    return with({{"ano_eje", "2009"}, {"sec_ejec", unit}, {"tipo_presupuesto", "01"}, {"funcion", "03"},
                 {"programa", "006"}, {"sub_programa", "0010"}, {"act_proy", act}, {"sec_act_proy", act},
                 {"componente", comp}, {"sec_componente", comp}, {"estrategia_nacional", "00"},
                 {"sec_componente_ejec", number}, {"estado", "A"}, {"estado_envio", "A"}},
                more);
  };
  // The working copy holds the components of every unit.
  insert("Tmp_Componente_Ejec", {component("000050", "0001", "1000001", "3000001"),
                                 // Found only by the chain's own columns.
                                 component("000123", "0003", "1000002", "3000002", {{"sec_act_proy", ""}, {"sec_componente", ""}}),
                                 // Another unit's greater number does not count; a deleted one of the unit does.
                                 component("000050", "0040", "1000009", "3000009")});
  // The deleted record holds 0007, the greatest number of unit 000123, so numbering must resume at
  // 0008. Ignoring deleted records would give 0004, and counting unit 000050 would give 0041.
  insert("Tmp_Componente_Ejec", {component("000123", "0007", "1000008", "3000008")}, true);
  auto chain = [](const char* n, const char* act, const char* comp) {
    return Row{{"ano_eje", "2009"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "01"}, {"sec_cadena", n},
               {"funcion", "03"},   {"programa", "006"},    {"sub_programa", "0010"},   {"act_proy", act},
               {"componente", comp}, {"estrategia_nacional", "00"}};
  };
  // Appended out of chain order: the primary tag decides.
  insert("Pp_Cadena_Funcional_Ejec", {chain("0005", "1000005", "3000005"), chain("0001", "1000001", "3000001"),
                                      chain("0002", "1000001", "3000001"), chain("0003", "1000002", "3000002"),
                                      chain("0004", "1000004", "3000004"),
                                      with(chain("0006", "1000006", "3000006"), {{"ano_eje", "2008"}})});
  const auto r = run("UPD_CFUNCIONAL_EJEC");
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // Chain rows 0002, 0004 and 0005 find no free match and receive 0008, 0009 and 0010 in chain
  // order. Chain row 0006 is of 2008 and adds nothing.
  EXPECT_EQ(rows("Tmp_Componente_Ejec", {"sec_ejec", "sec_componente_ejec", "act_proy", "componente", "estado", "estado_envio"}),
            (Lines{"000050|0001|1000001|3000001|P|P", "000123|0003|1000002|3000002|P|P", "000050|0040|1000009|3000009|A|A",
                   // The second chain row of 1000001 finds the copy row taken: a component of its own.
                   "000123|0008|1000001|3000001|P|P", "000123|0009|1000004|3000004|P|P",
                   "000123|0010|1000005|3000005|P|P"}));
  // A repeated run must pair chain row 0002 with the component 0008 it created before, or it would
  // add another one each time.
  expectNothingChanged(run("UPD_CFUNCIONAL_EJEC"));
}

// --- the battery ----------------------------------------------------------

TEST_F(Projects, TheBatteryRunsTheTasksInPlaceAndASecondRunChangesNothing) {
  // The battery also runs tasks outside this group, so the calendar tables join the schema before
  // it is built.
  for (const auto& t : upkeep::calendarSchema()) schema.push_back(t);
  ready();
  insert("Par_Ope", {{{"ano_eje", "2008"}, {"ano_formulacion", "2008"}, {"tipo_presupuesto_gr", "11"}}});
  insert("Ejecutora", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_unidad", "R"}, {"es_pliego", "S"},
                        {"mes_cierre", "12"}}});
  s.globals.gctipo_unidad = std::string("R");
  catalogue(*this);
  // catalogue() has just set the year and type. They are blanked so that the battery has to supply
  // them, from the Par_Ope row with 2008 and type 11.
  s.globals.gcano_formulacion = std::string();
  s.globals.gctipo_presupuesto_vigente = std::string();
  insert("Justificacion_Detalle", {with(stage("0001"), {{"proyecto", "000001"}, {"justificacion", "0001"}})});
  insert("Proyecto_Detalle", {with(stage("0001"), {{"monto_nacional", "5"}})});
  insert("Expediente_Documento", {with(stage("0001"), {{"fecha_entrega", "20080305"}})});
  insert("Nota_Modificatoria_Cab", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_ejec2", "000999"}, {"sec_nota", "0001"}}});
  // Sequence 0002 is the one a run cannot settle: see below.
  insert("Nota_Modificatoria_Sec", {sequence("0001", "0001", {{"estado2", "A"}}), sequence("0001", "0002")});
  insert("Nota_Modificatoria_Doc", {document("0001", "1", "A", {{"estado_envio", "E"}})});
  // Document 0001 reaches both sequences, first through a row in state "R". Document 0002 has no
  // document row, so the notes task also has one to recreate.
  insert("Nota_Modificatoria_Doc_Sec",
         {link("0001", "0001", "0001", "R"), link("0002", "0001", "0001"), link("0001", "0001", "0002")});
  insert("Meta", {goal("0001", "P", {{"cantidad", "4"}}), goal("0002", "U")});
  insert("Act_Proy_Nombre", {{{"ano_eje", "2008"}, {"act_proy", "12"}}});
  insert("Proyecto_Elemento_Gasto", {{{"sec_ejec", "000123"}, {"proyecto", "000001"}, {"nombre", "Obras"}}});
  // The battery returns reports for other tasks too; checks are limited to these codes, because
  // the rows above were inserted to give each of them work.
  const std::vector<std::string> mine = {"UPD_JUSTIFICACION", "UPD_PROYECTO", "UPD_NOTA_MODIFICATORIA", "UPD_META",
                                         "UPD_TMP_META",      "DEL_ACT_PROY", "UPD_ACT_PROY_TMP",       "UPD_TABLAS_MEP"};
  auto changes = [](const upkeep::TaskReport& r) {
    std::uint64_t n = 0;
    for (const auto& [t, c] : r.tables) n += c.added + c.changed + c.deleted;
    return n;
  };
  for (const auto& r : upd_severalprocesses(s, "2"))
    if (std::find(mine.begin(), mine.end(), r.code) != mine.end()) {
      EXPECT_TRUE(r.ran && r.failedSteps == 0) << r.line();
      // A task that found nothing to do in the first run would make the later checks for no change
      // meaningless, so each must report at least one change.
      EXPECT_GT(changes(r), 0u) << r.line();
    }
  // The formulation copies took the battery's year and type.
  EXPECT_EQ(rows("Tmp_Act_Proy", {"sec_act_proy", "tipo_presupuesto"}).size(), 3u);
  // Goal 0001 starts in state "P" and is copied only because UPD_META activates it before
  // UPD_TMP_META runs. Goal 0002 stays in "U" and is left out.
  EXPECT_EQ(rows("Tmp_Meta", {"meta"}), Lines{"0001"});
  const std::vector<std::string> states = {"secuencia", "estado", "estado_envio", "estado2", "estado_envio2"};
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", states), (Lines{"0001|A|A|A|A", "0002|A|A||A"}));
  // The task's steps run in their fixed order: the sequence states (which
  // complete estado2 of a sequence whose estado_envio is "A") before the
  // document states (which set estado_envio, but not estado2). So the
  // sequence the approved document moved in the first run gets its estado2
  // in the second, and that field is all the second run changes. Setting
  // estado2 in the document step, or running the steps the other way round,
  // would change what one run leaves in other cases.
  for (const auto& r : upd_severalprocesses(s, "2"))
    if (std::find(mine.begin(), mine.end(), r.code) != mine.end()) {
      const bool notes = r.code == "UPD_NOTA_MODIFICATORIA";
      for (const auto& [t, c] : r.tables)
        EXPECT_EQ(c.added + c.changed + c.deleted, notes && t == "Nota_Modificatoria_Sec" ? 1u : 0u) << r.line();
      // The total over the whole report must also be one, which confirms that the single change to
      // the sequence table is there and not merely allowed.
      if (notes) {
        EXPECT_EQ(changes(r), 1u) << r.line();
      }
    }
  EXPECT_EQ(rows("Nota_Modificatoria_Sec", states), (Lines{"0001|A|A|A|A", "0002|A|A|A|A"}));
  // With estado2 completed nothing is pending, so the third run is the first that must leave the
  // tables of these tasks unchanged.
  for (const auto& r : upd_severalprocesses(s, "2"))
    if (std::find(mine.begin(), mine.end(), r.code) != mine.end()) {
      EXPECT_EQ(changes(r), 0u) << r.line();
    }
}

}  // namespace
}  // namespace kova::testing
