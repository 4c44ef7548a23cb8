// The exchange context's state as the session holds it: the table sets,
// escape rows, folders, file names and state letters of a running exchange
// operation. The session owns it from inicia("01") to destruye("01"); the
// routines that start, fill and use it live with the exchange subsystem.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/security_frame.h"

namespace kova {

// An ordered list of table names that an exchange operation opens, fills,
// empties and closes together; a name may occur more than once.
using TableSet = std::vector<std::string>;

namespace exchange {

// One row of the escape cursor `c_caracter`: tipo '1' names a control
// character by its decimal code in `caracter`; tipo '2' holds the character
// itself. `equivalencia` replaces every occurrence (empty: removed).
struct EscapeRow {
  char tipo;
  std::string caracter;
  std::string equivalencia;
};

// A value of an incoming file that its field cannot hold (a number too wide
// for it): the reader leaves the row out, and the load applies nothing of
// the row's transmission.
struct RejectedValue {
  std::string fileName;      // the incoming file's name
  std::string transmission;  // the row's archivo
  std::string table;         // the target table
  std::string field;
  std::string value;         // the text as the file gives it
  int number = 0;            // the engine's error
  std::string message;
};

}  // namespace exchange

class Session;

struct ExchangeContext {
  TableSet oCollectionTable;
  TableSet oCollectionMaster;
  std::map<std::string, TableSet> ownSets;  // sets callers name themselves
  std::vector<exchange::EscapeRow> c_caracter;

  std::string wcpathsnd;   // gcrutacli + XML\Send\   (Windows spelling)
  std::string wcpathrec;   // gcrutacli + XML\Receive\ .
  std::string wcpathcor;   // gcrutacli + Correo\     .
  std::string wclogerror;  // current log file name
  std::string wcmodulo;    // module code of the running operation
  std::string wcfiletrn;   // base name of the outgoing file being written
  std::string wcfilesnd;   // send folder + that base name
  std::string wctextoxml;  // the writer's text buffer
  long long gntestfile = -1;  // handle of a text file of the exchange services; -1 none

  // The state letters.
  std::string wcflagpnd = "0";   // received, waiting to be loaded
  std::string wcflagpro = "1";   // received and loaded
  std::string wcflagenv = "N";   // written and handed over
  std::string wcflagtra = "T";   // sent
  std::string wcflagrenv = "M";  // type-M record state that becomes A when it goes out
  std::string wcflagapr = "A";
  std::string wcflagver = "V";
  std::string wcflagrec = "R";
  std::string wcflaganu = "Z";
  std::string wcflagpen = "P";

  // What the reader could not store of the files read in this context.
  std::vector<exchange::RejectedValue> rejected;

  SecurityFrameCompare compareFrames;
  // Reads a structure-carrying attribute-form system settings file (native
  // path) into the work cursor c_Sys_Cont; installed by the XML reader.
  std::function<void(Session&, const std::string&)> readSystemSettings;

  // "" and "oCollectionTable": the table set; "oCollectionMaster": the
  // master set; any other name: the caller's own set of that name.
  TableSet& set(std::string_view name);
};

}  // namespace kova
