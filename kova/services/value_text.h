// A value as the text it stands for, the way the services compare and copy
// fields: a text as stored (blanks kept), null as empty, any other value in
// its plain form.
#pragma once

#include <string>

#include "xbase/value.h"

namespace kova {

inline std::string valueText(const xbase::Value& v) {
  switch (v.kind()) {
    case xbase::Value::Kind::String: return v.asString();
    case xbase::Value::Kind::Null: return {};
    default: return v.debugString();
  }
}

}  // namespace kova
