// The operator's words for failures that reach a screen from the layers
// below the wizard: the payload, the zip layer, the table engine and the
// operating system speak English and name files natively; the operator reads
// Spanish. Every such text of the wizard is in this one catalogue.
//
// operatorMessage gives the Spanish sentence followed by the technical
// detail as it came ("Detalle: " and the original message), so the box and
// the log keep both. A failure the catalogue does not know (the wizard's own
// messages are already Spanish) comes back as its own text.
#pragma once

#include <exception>
#include <string>

namespace kova::wizard {

std::string operatorMessage(const std::exception& e);

}  // namespace kova::wizard
