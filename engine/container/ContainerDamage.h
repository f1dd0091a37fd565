// The failure of a read that met damage in a container: a page whose checksum, page chain or
// place in the file is wrong. Raised as its own class so that callers can tell damage from other
// failures (a refused open, a full disk) and say so, e.g. with the damage exit code of qdb.
#pragma once

#include "platform/rtl/Exceptions.h"

namespace quor {

class EContainerDamage : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace quor
