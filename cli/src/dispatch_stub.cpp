// Placeholder until connecting and the commands exist: start-up ends here.
#include "dispatch.hpp"

namespace lodestar::cli {

int dispatch(lodestar::Config /*config*/, const Command& /*command*/) {
  return 0;
}

}  // namespace lodestar::cli
