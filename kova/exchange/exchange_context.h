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

#include "kova/exchange/exchange_values.h"
#include "kova/exchange/table_sets.h"
#include "kova/runtime/exchange_state.h"

namespace kova {

class Session;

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
