/*
 * Turns a caught exception into the Spanish text the operator reads. operatorMessage tests the
 * exception's dynamic type against four families in turn and hands it to the helper for the first
 * that matches, which picks a sentence by the error's kind or code. The original what() text
 * follows after a blank line, so the technical detail survives. In each helper, kinds without a
 * sentence of their own end in a general one, and an exception outside the four families comes
 * back as its what() text alone.
 */
#include "wizard/operator_messages.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/zip.h"
#include "wizard/payload.h"
#include "xbase/error.h"

namespace kova::wizard {
namespace {

// Cuts at the last separator of either style, so `DATA\old/x.dbf` gives `x.dbf`. A path without a
// separator comes back whole, and one that ends in a separator gives an empty name.
std::string lastName(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string forZip(const platform::ZipError& e) {
  const std::string archive = quoted(lastName(e.archive()));
  // There is no default label, so a compiler that warns about unhandled enum values can point out
  // a kind added later.
  switch (e.kind()) {
    case platform::ZipError::Kind::Duplicate:
      return "El archivo comprimido " + archive + " contiene más de una vez el archivo " + quoted(e.entry()) +
             ". No se ha descomprimido.";
    case platform::ZipError::Kind::Refused:
      return "El archivo comprimido " + archive + " contiene el archivo " + quoted(e.entry()) +
             ", que no se puede descomprimir sin riesgo. No se ha descomprimido.";
    case platform::ZipError::Kind::Damaged:
      // Damage may concern the archive as a whole; the entry is then empty and the parenthesis is
      // left out.
      return "El archivo comprimido " + archive + " está dañado" +
             (e.entry().empty() ? std::string() : " (archivo " + quoted(e.entry()) + ")") + ".";
    case platform::ZipError::Kind::Other:
      break;
  }
  return "No se pudo crear el archivo comprimido " + archive + ".";
}

std::string forPayload(const PayloadError& e) {
  switch (e.kind()) {
    case PayloadError::Kind::Missing:
      return "Este instalador no contiene los archivos a instalar.";
    case PayloadError::Kind::Damaged:
      return "Los archivos que contiene este instalador están dañados. Obtenga nuevamente el instalador.";
    case PayloadError::Kind::Invalid:
      break;
  }
  return "Los datos que contiene este instalador no son válidos. Obtenga nuevamente el instalador.";
}

std::string forTable(const xbase::XbaseError& e) {
  const std::string table = quoted(lastName(e.file()));
  using C = xbase::ErrorCode;
  switch (e.code()) {
    case C::FileNotFound:
      return "No existe el archivo de la tabla " + table + ".";
    case C::FileInUse:
    case C::FileInUseByAnother:
    case C::RecordInUse:
      return "La tabla " + table +
             " está en uso por otro programa. Cierre el KOVA en todas las estaciones e intente nuevamente.";
    case C::AccessDenied:
      return "No tiene permiso para abrir la tabla " + table + ".";
    case C::Corrupt:
    case C::NotATable:
    case C::MemoInvalid:
      return "La tabla " + table + " está dañada.";
    case C::IndexMismatch:
      return "El índice de la tabla " + table + " no corresponde a la tabla.";
    default:
      return "No se pudo leer la tabla " + table + ".";
  }
}

std::string forFile(const platform::IoError& e) {
  // Tested before the switch on kind because the sentence needs the link and the root, which this
  // type carries; the general sentences below name just the path.
  if (auto* link = dynamic_cast<const platform::LinkedFolderError*>(&e)) {
    return "La carpeta " + quoted(link->link()) + " es un enlace a una carpeta fuera de " + quoted(link->root()) +
           ". El instalador no borra ni sobrescribe archivos a través de ella.";
  }
  const std::string path = quoted(e.path());
  using K = platform::IoError::Kind;
  switch (e.kind()) {
    case K::NotFound: return "No se encuentra " + path + ".";
    case K::AccessDenied: return "No tiene permiso para usar " + path + ".";
    case K::InUse: return "El archivo " + path + " está en uso por otro programa.";
    case K::Exists: return "Ya existe " + path + ".";
    case K::NoSpace: return "No hay espacio suficiente en disco para escribir " + path + ".";
    case K::Other: break;
  }
  return "No se pudo usar " + path + ".";
}

}  // namespace

std::string operatorMessage(const std::exception& e) {
  std::string words;
  // A pointer dynamic_cast gives null on a mismatch instead of throwing, so the tests can run one
  // after another. The first match wins: put a derived type ahead of its base when adding one.
  if (auto* z = dynamic_cast<const platform::ZipError*>(&e)) words = forZip(*z);
  else if (auto* p = dynamic_cast<const PayloadError*>(&e)) words = forPayload(*p);
  else if (auto* x = dynamic_cast<const xbase::XbaseError*>(&e)) words = forTable(*x);
  else if (auto* f = dynamic_cast<const platform::IoError*>(&e)) words = forFile(*f);
  else return e.what();
  return words + "\n\nDetalle: " + e.what();
}

}  // namespace kova::wizard
