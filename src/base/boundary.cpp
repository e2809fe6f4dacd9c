/*
 * Rethrows the exception being handled to pick its text by type.
 */
#include "base/boundary.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace porttool {

const char* currentErrorText() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::strerror(ENOMEM);
  } catch (const std::exception& e) {
    // The text lives only as long as the exception.
    return e.what();
  } catch (...) {
    return "Unexpected error";
  }
}

}  // namespace porttool
