// Transaction send: one voucher at a time to the central office's voucher
// web service. envio_enlinea stages the voucher's pending rows into the work
// cursors, writes them as one transaction file into the send folder,
// registers the file with the web service, fetches the office's response
// for the voucher, copies it into the receive folder and merges it; a
// voucher already sent and waiting for its verdict is not staged again (the
// send then only fetches and merges the response).
//
// Everything runs inside one transaction while the send holds the file lock
// on Control_Transmision: a failure of the staging, the writer or the web
// service rolls the tables back (the merge included); merge results 1 and 2
// do not make the send fail. The web-service client comes from a factory the
// caller hands in.
//
// Needs a started exchange context (inicia "01") with wcmodulo set, the
// module's table set open with buffering (arma_arreglo, abre_tablas),
// Expediente positioned on the voucher to send and the unit's globals
// (gcano_eje, gcsec_ejec, gcsec_area) loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/datetime.h"
#include "kova/services/staging.h"
#include "platform/web/voucher_client.h"

namespace kova {

namespace platform {
class File;
}

class Session;

// The control code a module's transaction files carry; nullopt for a module
// the name builder does not take.
std::optional<std::string> sendControlCode(std::string_view module);

// Builds wcfiletrn, wcfilesnd and wclogerror for module `lptipo` from one
// reading of the clock, and opens Control_Transmision (shared, optimistic
// table buffering) when it is not open. Returns the moment the names carry.
// KovaError for a module without a control code.
DateTime inicia_envio(Session& session, std::string_view lptipo);

// What follows the last of the first ten backslashes of a path; a path
// without one comes back unchanged.
std::string devuelvearchivo(std::string_view lpresultado);

// Appends the text to an open file and flushes it; nothing when there is no
// open file.
void down_data(platform::File* lptestfile, std::string_view lptextoxml);

// What one send did, for callers that must tell success from failure (the
// host reads nothing of it).
struct SendReport {
  enum class Outcome {
    NotRun,  // another send holds Control_Transmision, or it is not open
    Failed,  // the send's transaction was rolled back
    Done,    // committed (with or without a response)
  };
  Outcome outcome = Outcome::NotRun;
  std::string file;       // wcfiletrn
  std::string sendState;  // "P" a file was written, "T" only the response fetched, "" nothing to send
  bool connected = false;
  std::string response;   // the client's path of the response, "" none
  std::string copy;       // the copy in the receive folder after its rename (native path)
  int merge = -1;         // dbc_loadxml_kv's result; -1 not merged
};

class TransactionSend {
 public:
  // gcrutaweb: the client's configuration path. Without `exchange` the send
  // stages and writes the file (and records it in Control_Transmision) but
  // calls no web service: the file is left for another way to the office.
  TransactionSend(Session& session, platform::VoucherClientFactory factory, std::string gcrutaweb,
                  bool exchange = true);

  SendReport envio_enlinea(std::string_view lpform);
  void copia_datos_cursor(std::string_view lpform);
  // True on error.
  bool copia_datos_proceso(const std::string& pcano_eje, const std::string& pcambiente,
                           const std::string& pcsec_ejec, const std::string& pcsec_area,
                           const std::string& pcfile_trn, std::string_view lpform);
  // The response's full path, "" without a response, "-1" on failure.
  std::string invocarwebservices(const std::string& lpfilexml, const std::string& lpkey,
                                 const std::string& lpestadoenvio);
  void transferir_archivos(const std::string& lppathsnd, const std::string& lpfiletrn);

  const std::string& wckey() const { return wckey_; }
  const SendReport& report() const { return report_; }

  // control_record: "001" a sequence row to stage, "AAA" a voucher header
  // this send has record-locked.
  struct ControlRecord {
    std::string c_tipo;
    std::uint32_t c_recno = 0;
    std::string c_pk_tipo;
  };

 private:
  bool exchangeStep(const std::string& state);
  void copyAndMerge(const std::string& response);
  bool commitSet();

  Session& s_;
  platform::VoucherClientFactory factory_;
  std::string gcrutaweb_;
  bool exchange_;
  bool mergeFailed_ = false;
  DateTime when_{};
  std::string wckey_;
  std::string ano_eje_, ambiente_, sec_ejec_, sec_area_;
  RowMerger rows_{s_};  // one for the whole send: staged rows stay known by key
  ThrowawayKeys keys_{s_};
  std::vector<ControlRecord> control_record_;
  SendReport report_;
};

}  // namespace kova
