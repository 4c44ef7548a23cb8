// Reads arbitrary bytes as an exchange file into the work cursors of a small
// installation (Control_Transmision, Pais and the settings cursor), in the
// form and mode the first byte chooses. Any outcome but a read, a reported
// invalid file or the engine's or run-time's error is a bug.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kova/exchange/exchange_context.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/exchange/xml_reader.h"
#include "platform/file.h"
#include "xbase/dbc.h"
#include "xbase/error.h"
#include "xbase/index_set.h"

using namespace kova;

namespace {

// Answers every box with its first button and shows nothing.
class QuietUi final : public platform::UiPort {
 protected:
  // A Yes/No box gets Yes; Ok and OkCancel boxes both get Ok, so no input can leave the run
  // waiting for an operator.
  platform::BoxResult doMessageBox(const platform::BoxRequest& box) override {
    return box.buttons == platform::BoxButtons::YesNo ? platform::BoxResult::Yes : platform::BoxResult::Ok;
  }
  void doShowStatus(std::string_view) override {}
  void doShowStatusFor(std::string_view, std::chrono::milliseconds) override {}
  void doShowStatusUntilKey(std::string_view) override {}
  void doPause(std::chrono::milliseconds) override {}
  void doClearStatus() override {}
  void doOpenProgress(std::string_view) override {}
  void doSetProgress(int) override {}
  void doSetProgressLabel(std::string_view) override {}
  void doCloseProgress() override {}
  // No folder is chosen, as if the operator had cancelled.
  std::optional<std::string> doChooseFolder(const platform::FolderRequest&) override { return std::nullopt; }
};

xbase::FieldDef field(const char* name, char type, int width = 0, int decimals = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  f.name = name;
  return f;
}

// The order is fixed by the names: the tag needs its table, and the primary key refers to the tag
// just added.
void addTable(xbase::Database& db, const char* name, const std::vector<xbase::FieldDef>& fields,
              const char* tag, const char* key) {
  db.addTable(name, fields);
  db.addTag(name, {tag, key, "", false, true, false});
  db.setPrimaryKey(name, tag);
}

// Member order matters: the session's initialiser uses root and ui, so both must be declared
// before it. Being last, the session is also destroyed first, before the engine it points to.
struct Installation {
  std::string root = platform::makeTempDir("kova-fuzz-xml-");
  QuietUi ui;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(root), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; }};
  Installation() {
    for (const char* d : {"DATA", "Correo"}) std::filesystem::create_directories(root + "/" + d);
    auto db = xbase::Database::create(root + "/DATA/kova.dbc");
    addTable(*db, "Control_Transmision",
             {field("ANO_EJE", 'C', 4), field("SEC_EJEC", 'C', 6), field("ARCHIVO", 'C', 40), field("MODULO", 'C', 2),
              field("SUBMODULO", 'C', 3), field("ESTADO_ENVIO", 'C', 1), field("ARC_ENVIO", 'C', 44)},
             "pk", "ano_eje+sec_ejec+archivo");
    addTable(*db, "Pais",
             {field("PAIS", 'C', 3), field("NOMBRE", 'C', 30), field("MONTO", 'N', 12, 2), field("DIA", 'D'),
              field("ACTIVO", 'L'), field("NOTA", 'M')},
             "pais", "pais");
    // Lets go of the container created here before the session's engine opens it in inicia.
    db.reset();
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    // Assigned after varmain, so these values stand whatever varmain sets.
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = std::string("M");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, on the first input, and reused by the later ones; that is why each run has to
  // close its tables and drop its exchange context at the end.
  static Installation inst;
  // Must come first: the code below reads data[0] and computes size - 1, which would wrap around
  // for an empty input.
  if (size == 0) return 0;
  const std::string path = inst.root + "/FTDMA0050000120080101000000000001100000M.XML";
  // The first byte is the selector and stays out of the file; a one-byte input therefore gives an
  // empty file. Each input replaces the one before it under the same name.
  platform::writeWholeFileAtomic(path, data + 1, size - 1);
  Session& s = inst.s;
  try {
    inicia(s, "01");
    // s.exchange exists only after inicia with "01", which makes a fresh context for each input.
    s.exchange->oCollectionTable = {"Control_Transmision", "Pais", "Sys_Cont"};
    abre_tablas(s, "");
    // Bit 0 picks the form and bit 1 the mode: a first byte of 3 means element form with true, 0
    // attribute form with false.
    dom_loadxml(s, data[0] & 1 ? kElementForm : kAttributeForm, path, "", (data[0] & 2) != 0);
  } catch (const xbase::XbaseError&) {
  } catch (const KovaError&) {
  } catch (const platform::IoError&) {
  }
  // Outside the try, so it also runs after a caught error, when tables may still be open.
  cierra_dbf(s, "01", "");
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  return 0;
}
