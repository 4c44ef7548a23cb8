// The operator reads Spanish: failures from the payload, zip, engine and file
// layers come out in the wizard's words with the technical detail after them.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fs.h"
#include "platform/zip.h"
#include "wizard/operator_messages.h"
#include "wizard/payload.h"
#include "xbase/error.h"

namespace kova::wizard::test {
namespace {

// Throws one exception per kind of failure and compares the whole text that operatorMessage makes
// of it. Each row of the table pairs a throwing function with the Spanish sentence expected, and
// the loop adds the common ending itself, so a row holds only what is particular to it. The last
// check covers the other path, an exception that is returned unchanged, without a detail part.
TEST(OperatorMessages, SpanishWordsThenTheDetail) {
  using platform::IoError;
  using platform::ZipError;
  struct Case {
    std::string name;
    // A function, not a stored exception, so that rows can throw unrelated types and each keeps
    // its own type when caught.
    std::function<void()> raise;
    // The zip and table rows quote only the last part of the path, as /k/Temp/bad.zip becomes
    // "bad.zip", while the disk-full and linked-folder rows quote the path whole.
    std::string words;  // the Spanish sentence the box begins with
  } cases[] = {
      {"duplicate entry", [] { throw ZipError(ZipError::Kind::Duplicate, "/k/Temp/pack.zip", "unit/a.xml", "pack.zip: entry twice"); },
       "El archivo comprimido \"pack.zip\" contiene más de una vez el archivo \"unit/a.xml\". No se ha descomprimido."},
      {"damaged archive", [] { throw ZipError(ZipError::Kind::Damaged, "/k/Temp/bad.zip", "", "bad.zip: not a zip"); },
       "El archivo comprimido \"bad.zip\" está dañado."},
      {"refused entry", [] { throw ZipError(ZipError::Kind::Refused, "/k/Temp/e.zip", "../x", "e.zip: refused"); },
       "El archivo comprimido \"e.zip\" contiene el archivo \"../x\", que no se puede descomprimir sin riesgo. No se ha descomprimido."},
      {"no payload", [] { throw PayloadError(PayloadError::Kind::Missing, "this installer carries no payload; build it with kovapack."); },
       "Este instalador no contiene los archivos a instalar."},
      {"damaged payload", [] { throw PayloadError(PayloadError::Kind::Damaged, "the installer's payload is damaged (checksum mismatch)."); },
       "Los archivos que contiene este instalador están dañados. Obtenga nuevamente el instalador."},
      {"missing table", [] { throw xbase::XbaseError(xbase::ErrorCode::FileNotFound, "users", "table file of users does not exist"); },
       "No existe el archivo de la tabla \"users\"."},
      {"table in use", [] { throw xbase::XbaseError(xbase::ErrorCode::FileInUse, "/k/DATA/KOVA.DBC", "file is in use"); },
       "La tabla \"KOVA.DBC\" está en uso por otro programa. Cierre el KOVA en todas las estaciones e intente nuevamente."},
      {"disk full", [] { throw IoError(IoError::Kind::NoSpace, "/bk/x.dbf", "cannot write /bk/x.dbf: No space left on device"); },
       "No hay espacio suficiente en disco para escribir \"/bk/x.dbf\"."},
      {"linked folder", [] { throw platform::LinkedFolderError("/k/Temp", "/elsewhere", "/k"); },
       "La carpeta \"/k/Temp\" es un enlace a una carpeta fuera de \"/k\". El instalador no borra ni sobrescribe archivos a través de ella."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const std::exception& e) {
      // For the damaged archive this is the sentence about "bad.zip", an empty line, then
      // "Detalle: " and the exception's own what(). Catching by reference keeps the thrown type,
      // which operatorMessage needs to choose the words.
      EXPECT_EQ(operatorMessage(e), c.words + "\n\nDetalle: " + e.what());
    }
  }
  // The wizard's own messages are Spanish already and pass as they are.
  EXPECT_EQ(operatorMessage(std::runtime_error("Instalación interrumpida.")), "Instalación interrumpida.");
}

}  // namespace
}  // namespace kova::wizard::test
