// A small but realistic installation to try the wizard on, and a payload
// manifest to build a demo wizard from (kovapack make-demo DIR):
//
//   DIR/KOVA/          the installation: DATA\KOVA.DBC with users (a
//                      KOVAADMI account, by cuser_id), the menu tables
//                      (Menus, Users_Menu and the rest), ejecutora, par_ope, the
//                      master-data load's control table, a few master
//                      tables, the budget-formulation ones a goal
//                      transmission writes with the names its chains take
//                      (Act_Proy_Nombre, Componente_Nombre, Finalidad) and
//                      the project and result sheets; units of type M, R
//                      and E, the calendar and control tables
//                      the upkeep battery seeds (empty but for one budget-
//                      control row of a type it removes), all with primary
//                      tags but par_ope and Control_Deuda; Bitmaps, Dll,
//                      Reports and Sys with files (and a hidden one); a few
//                      KOVA*.exe and another executable; the definitions
//                      of a version update in Sys (demo_definitions.h), a
//                      table it retires, old exchange rates, and transfer
//                      with KOVA2.EX_ and KOVAMAIN.EXE
//   DIR/payload/       manifest.txt and its files: common files, unit
//                      files, a zip with unit folders, placement rules of
//                      every kind, and six master-data files for the
//                      receive folder (a general one, the unit's MAS one,
//                      its RAF goal transmission and its CFP, CFF and NOV
//                      finalities and chains) and the central office's
//                      menu file FTDMA005000...M.INI (a MAS transmission)
//                      for it too; package/ holds the files
//                      kovapack make-demo packs into KOVA\transfer\KOVADATA.EXE
//
// The unit is 000123 ("M", processing year 2008). Throws IoError or
// XbaseError when something cannot be written; DIR may exist but must not
// hold a KOVA or payload folder already (PayloadError), so nothing of
// someone's own is overwritten.
#pragma once

#include <string>
#include <vector>

namespace kova::wizard {

struct DemoPaths {
  std::string installation;  // native
  std::string manifest;      // native
  std::string package;       // native; "" when no package program was given
};

// payload/package also holds the demo's catalogue text files (a common
// ledger chart, the unit's own operation phases, a change file deleting an
// operation). With `package_program` (the kovadata program), the
// installation's transfer gets the update package KOVADATA.EXE of every
// file of payload/package, as kovapack make-demo makes it.
DemoPaths makeDemo(const std::string& native_dir, const std::string& package_program = {});

// Writes the demo's catalogue text files into the folder; their native paths.
std::vector<std::string> writeDemoCatalogue(const std::string& native_folder);

// Only the installation, at `native_dir` itself (tests use this one).
void makeDemoInstallation(const std::string& native_dir);

}  // namespace kova::wizard
