/*
 * Builds the failure texts as strings and leaves showing or logging them to the callers. The
 * English and Spanish blocks go through one layout function and differ only in the label table
 * passed to it. The invalid-file and save-failure texts are put together separately, with the same
 * blank line at the end.
 */
#include "kova/runtime/error_report.h"

#include <cstdio>

namespace kova {

std::string formatStamp12(const DateTime& d) {
  // The fixed text is 22 characters wide, like a filled stamp, so the column keeps its width.
  if (d.empty()) return "  /  /       :  :   AM";
  // Hour 15 gives 3 and prints as 03 PM; hours 0 and 12 both give 0, which the next line turns
  // into 12.
  int h12 = d.hour % 12;
  if (h12 == 0) h12 = 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d %s", d.day, d.month, d.year, h12,
                d.minute, d.second, d.hour < 12 ? "AM" : "PM");
  return buf;
}

std::string rightAligned10(long long n) {
  char buf[32];
  // 42 becomes eight spaces and "42"; a minus sign counts towards the ten.
  std::snprintf(buf, sizeof buf, "%10lld", n);
  return buf;
}

namespace {

// The tables below fill these fields by position and all have the same type, so a swapped pair
// would compile and mislabel the report.
struct Labels {
  std::string_view number, line, message, procedure, details, stack, contents, table, date;
};

constexpr Labels kEnglish{"[  Error: ] ",     "[  LineNo: ] ",       "[  Message: ] ",
                          "[  Procedure: ] ", "[  Details: ] ",      "[  StackLevel: ] ",
                          "[  LineContents: ] ", "[  Table : ] ",    "[  Fecha : ] "};
constexpr Labels kSpanish{"[  Número: ] ",        "[  Línea: ] ",   "[  Mensaje: ] ",
                          "[  Procedimiento: ] ", "[  Detalles: ] ", "[  Nivel de Pila: ] ",
                          "[  Línea de Contenido: ] ", "[  Tabla : ] ", "[  Fecha : ] "};

constexpr std::string_view kCatchLine = "Error occurred in CATCH block";
constexpr std::string_view kErrorRule = "[======================================]";
constexpr std::string_view kInvalidRule = "[===================================================]";

std::string block(const Labels& l, const ErrorReport& r, std::string_view nl) {
  std::string out;
  // Appends one line and its break; with an empty text it leaves just the break, which makes the
  // blank lines.
  auto line = [&](std::string_view a, std::string_view b = {}) {
    out += a;
    out += b;
    out += nl;
  };
  line(kCatchLine);
  line("");
  line(l.number, rightAligned10(r.number));
  line(l.line, rightAligned10(r.line));
  // Free texts go in unchanged, so a message with line breaks of its own spreads over several
  // lines of the block.
  line(l.message, r.message);
  line(l.procedure, r.procedure);
  line(l.details, r.details);
  line(l.stack, rightAligned10(r.stackLevel));
  line(l.contents, r.lineContents);
  line(l.table, r.table);
  line(l.date, formatStamp12(r.when));
  line(kErrorRule);
  line("");
  return out;
}

}  // namespace

std::string englishErrorBlock(const ErrorReport& r, std::string_view nl) {
  return block(kEnglish, r, nl);
}

std::string spanishErrorBlock(const ErrorReport& r, std::string_view nl) {
  return block(kSpanish, r, nl);
}

std::string invalidFileBlock(std::string_view path, std::string_view nl) {
  std::string out;
  out += "XML Inválido, Corrupto ó Incompleto ";
  out += nl;
  out += "[ Archivo: ] ";
  out += path;
  out += nl;
  out += "[ Detalle: ] El archivo puede estar siendo usado por otro proceso ";
  out += nl;
  out += kInvalidRule;
  out += nl;
  out += nl;
  return out;
}

std::string saveFailureLine(std::string_view transmission, std::string_view table,
                            std::string_view nl) {
  std::string out = "ERROR AL GRABAR EL ARCHIVO : ";
  out += transmission;
  out += " en la Tabla : ";
  out += table;
  out += nl;
  // The second break leaves a blank line before whatever is appended next.
  out += nl;
  return out;
}

}  // namespace kova
