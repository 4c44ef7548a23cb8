// Shared pieces of the exchange-service tests: an installation with the
// package control tables, and packages written into a folder.
#pragma once

#include <gtest/gtest.h>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/tests/master_load_fixture.h"
#include "xbase/table.h"

namespace kova::testing {

inline const std::vector<TableDef>& intakeTables() {
  static const std::vector<TableDef> t = [] {
    std::vector<TableDef> v;
    for (const char* name : {"control_archivo", "pp_control_archivo", "pt_control_archivo"})
      v.push_back({name,
                   {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("archivo", 'C', 40), fld("arc_envio", 'C', 40),
                    fld("tipo_ue", 'C', 2), fld("sec_area", 'C', 4), fld("fecha", 'D'), fld("hora", 'C', 8),
                    fld("estado_envio", 'C', 1)},
                   {{"archivo", "ano_eje+sec_ejec+archivo"}}});
    return v;
  }();
  return t;
}

// A control file listing the codes, and the data files of the codes in `present`.
inline void writePackage(const fs::path& folder, const std::string& control, const std::vector<std::string>& codes,
                  const std::vector<std::string>& present) {
  auto t = xbase::Table::create((folder / control).string(), {xbase::makeField("c_archivo", 'C', 2)});
  for (const auto& c : codes) {
    t->appendBlank();
    t->setValue("c_archivo", xbase::Value::string(c));
  }
  t->close();
  for (const auto& c : present) {
    std::string data = control;
    data.replace(30, 2, c);
    auto d = xbase::Table::create((folder / data).string(), {xbase::makeField("x", 'C', 1)});
    d->close();
  }
}

struct IntakeFixture : LoadFixture {
  void SetUp() override {
    LoadFixture::SetUp();
    // The fixture's container again, with the package control tables.
    fs::remove(dir.path / "DATA" / "kova.dbc");
    fs::remove(dir.path / "DATA" / "kova.dct");
    fs::remove(dir.path / "DATA" / "kova.dcx");
    auto all = standardTables();
    all.insert(all.end(), intakeTables().begin(), intakeTables().end());
    buildInstallation(dir.path, all);
    s.globals.gcano_eje = std::string("2008");
    s.globals.gctipo_ue = std::string("01");
    s.globals.gcsec_area = std::string("0012");
    fs::create_directories(dir.path / "XML" / "Send");
    inicia(s, "01");
  }
  fs::path rec() const { return dir.path / "XML" / "Receive"; }
  fs::path snd() const { return dir.path / "XML" / "Send"; }
};

}  // namespace kova::testing
