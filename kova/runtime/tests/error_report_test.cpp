/*
 * Pins the text of the error blocks and lines exactly, with labels, column widths and line ends.
 * The English and Spanish block tests share one sample report, so their expected texts can be
 * compared line by line. The last test checks the stamp and number formats on their own, at their
 * edges.
 */
#include <gtest/gtest.h>

#include "kova/runtime/error_report.h"

namespace kova {
namespace {

// Numbers of one, two and four digits show the alignment, and 18:05:09 shows both the PM
// conversion and the zero padding.
ErrorReport sample() {
  ErrorReport r;
  r.number = 1884;
  r.line = 57;
  r.message = "Uniqueness of index PK is violated.";
  r.procedure = "dbc_loadxml_normal";
  r.details = "meta.dbf";
  r.stackLevel = 3;
  r.lineContents = "TABLEUPDATE(.T.)";
  r.table = "meta";
  r.when = {2007, 6, 20, 18, 5, 9};
  return r;
}

TEST(ErrorReportBlocks, EnglishBlockLineByLine) {
  // 1884 stands after one separating blank and six blanks of padding, which makes a field of ten
  // columns.
  const std::string expected =
      "Error occurred in CATCH block\r\n"
      "\r\n"
      "[  Error: ]       1884\r\n"
      "[  LineNo: ]         57\r\n"
      "[  Message: ] Uniqueness of index PK is violated.\r\n"
      "[  Procedure: ] dbc_loadxml_normal\r\n"
      "[  Details: ] meta.dbf\r\n"
      "[  StackLevel: ]          3\r\n"
      "[  LineContents: ] TABLEUPDATE(.T.)\r\n"
      "[  Table : ] meta\r\n"
      "[  Fecha : ] 20/06/2007 06:05:09 PM\r\n"
      "[" + std::string(38, '=') + "]\r\n"
      "\r\n";
  EXPECT_EQ(englishErrorBlock(sample()), expected);
}

TEST(ErrorReportBlocks, SpanishBlockHasTheSameLinesWithSpanishLabels) {
  const std::string expected =
      "Error occurred in CATCH block\n"
      "\n"
      "[  Número: ]       1884\n"
      "[  Línea: ]         57\n"
      "[  Mensaje: ] Uniqueness of index PK is violated.\n"
      "[  Procedimiento: ] dbc_loadxml_normal\n"
      "[  Detalles: ] meta.dbf\n"
      "[  Nivel de Pila: ]          3\n"
      "[  Línea de Contenido: ] TABLEUPDATE(.T.)\n"
      "[  Tabla : ] meta\n"
      "[  Fecha : ] 20/06/2007 06:05:09 PM\n"
      "[" + std::string(38, '=') + "]\n"
      "\n";
  // The second argument is the line end; the English block takes none and ends its lines with
  // \r\n.
  EXPECT_EQ(spanishErrorBlock(sample(), "\n"), expected);
}

TEST(ErrorReportBlocks, InvalidFileAndSaveFailure) {
  EXPECT_EQ(invalidFileBlock("C:\\KOVA\\XML\\Receive\\F.XML"),
            "XML Inválido, Corrupto ó Incompleto \r\n"
            "[ Archivo: ] C:\\KOVA\\XML\\Receive\\F.XML\r\n"
            "[ Detalle: ] El archivo puede estar siendo usado por otro proceso \r\n"
            "[" + std::string(51, '=') + "]\r\n"
            "\r\n");
  EXPECT_EQ(saveFailureLine("TMDMA0012340100", "meta"),
            "ERROR AL GRABAR EL ARCHIVO : TMDMA0012340100 en la Tabla : meta\r\n\r\n");
}

TEST(ErrorReportBlocks, StampUsesTwelveHourClock) {
  // Hour 0 is shown as 12 AM, hour 12 as 12 PM and hour 23 as 11 PM. The 2 January case shows that
  // the day comes first and that both parts are padded.
  struct {
    DateTime t;
    const char* text;
  } cases[] = {
      {{2007, 6, 20, 0, 30, 0}, "20/06/2007 12:30:00 AM"},
      {{2007, 6, 20, 11, 59, 59}, "20/06/2007 11:59:59 AM"},
      {{2007, 6, 20, 12, 5, 0}, "20/06/2007 12:05:00 PM"},
      {{2007, 1, 2, 23, 0, 1}, "02/01/2007 11:00:01 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatStamp12(c.t), c.text);
  EXPECT_EQ(rightAligned10(-5), "        -5");
  // Eleven digits do not fit the ten columns, and the number comes out whole instead of being cut.
  EXPECT_EQ(rightAligned10(12345678901LL), "12345678901");
}

}  // namespace
}  // namespace kova
