// The exchange context: the state an exchange operation sets up before it
// starts and releases when it ends: the two global table sets, the escape
// rows of `c_caracter`, the send, receive and log folders, the current file
// and log names, the writer's buffer and the ten state letters that
// Control_Transmision and the exchanged records carry in `estado_envio`.
// Members carry the system's names.
//
// It lives in the session (Session::exchange) from inicia("01") to
// destruye("01"); starting a second one replaces the first. inicia with any
// other kind provides the zip and unzip component instead (Session::zip).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kova/exchange_values.h"
#include "kova/security_frame.h"
#include "kova/table_sets.h"

namespace kova {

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

  SecurityFrameCompare compareFrames;
  // Reads a structure-carrying attribute-form system settings file (native
  // path) into the work cursor c_Sys_Cont; installed by the XML reader.
  std::function<void(Session&, const std::string&)> readSystemSettings;

  // "" and "oCollectionTable": the table set; "oCollectionMaster": the
  // master set; any other name: the caller's own set of that name.
  TableSet& set(std::string_view name);
};

// inicia("01"): hides deleted rows, starts a fresh context with empty sets,
// the six escape rows, the folders under gcrutacli and the state letters,
// and makes the security-frame comparison available. Any other kind: makes
// the zip and unzip component available.
void inicia(Session& session, std::string_view kind);
// destruye("01"): ends the context; any other kind: releases the zip component.
void destruye(Session& session, std::string_view kind);
// Appends the module code's members to the context's sets (the unit type
// is gctipo_unidad). Throws GlobalNotDeclared when no context is started.
void arma_arreglo(Session& session, std::string_view code);

}  // namespace kova
