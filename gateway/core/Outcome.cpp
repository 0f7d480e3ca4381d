#include <core/Outcome.h>

namespace gw {

// Filled in with the outcome table.

}  // namespace gw
