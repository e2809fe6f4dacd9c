#pragma once

namespace porttool::app {

// Where no XDG_RUNTIME_DIR is set (su, sudo, a container, a session without a login manager),
// Qt falls back to "<temp>/runtime-<user>" and warns about it on every start, as if something
// were wrong. This makes that same folder (ours alone, mode 0700, as Qt wants it) and names it
// in XDG_RUNTIME_DIR before Qt looks, so the start is quiet. A folder that is not fit for it is
// left alone, and Qt says what is wrong with it. Does nothing where the variable is set.
void provideRuntimeFolder();

}  // namespace porttool::app
